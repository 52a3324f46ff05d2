// Rules of the INI engine pinned by their documented values rather than by the constants that
// implement them: the result buffer's reallocation at its edges, a read error anywhere in a
// stream, and the 255-character name of a joined run.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <sys/types.h>

#include "pxidrivertools/inifile/iniEngine.h"

using namespace nKRJEX_3_0::nKrPxiDriverTools_1_0;

namespace {

struct tFreeDocument {
   void operator()(IniDocument* d) const { iniFree(d); }
};
using tDocument = std::unique_ptr<IniDocument, tFreeDocument>;

tDocument fromText(const std::string& text) {
   tDocument d(iniNew());
   EXPECT_NE(d, nullptr);
   EXPECT_EQ(iniLoadBuffer(d.get(), text.data(), text.size()), 0);
   return d;
}

// The result buffer (256 bytes at first) is reallocated only when the text with its terminator
// needs more than its size or is more than 1024 bytes smaller than it; the new size is the
// text's, but not below 256.
TEST(IniResultBuffer, KeptAtAnExactFitAndAtASurplusOfExactly1024Bytes) {
   struct tStep {
      size_t length; // of the value read; the text needs one byte more
      size_t size;   // of the buffer after the read
      bool same;     // the buffer read into is the one of the step before
   };
   const tStep steps[] = {
       {255, 256, true},    // an exact fit in the first buffer
       {2000, 2001, false}, // grows to the text's size
       {2000, 2001, true},  // an exact fit
       {976, 2001, true},   // 977 bytes in 2001: a surplus of exactly 1024
       {975, 976, false},   // 976 bytes in 2001: a surplus of 1025 shrinks it
       {975, 976, true},    // an exact fit again
       {3000, 3001, false}, // grows
       {0, 256, false},     // 1 byte in 3001: shrinks, but to 256
   };
   std::string text = "[A]\n";
   for (size_t i = 0; i < std::size(steps); ++i) {
      text +=
          "k" + std::to_string(i) + "=\"" + std::string(steps[i].length, 'a' + char(i)) + "\"\n";
   }
   tDocument d = fromText(text);
   const char* previous = nullptr;
   ASSERT_EQ(iniGetString(d.get(), "A", "k0", &previous), 1);
   ASSERT_NE(previous, nullptr);
   EXPECT_EQ(d->resultSize, 256u);
   for (size_t i = 1; i < std::size(steps); ++i) {
      SCOPED_TRACE("value " + std::to_string(i) + " of " + std::to_string(steps[i].length) +
                   " characters");
      const char* out = nullptr;
      ASSERT_EQ(iniGetString(d.get(), "A", ("k" + std::to_string(i)).c_str(), &out), 1);
      EXPECT_EQ(std::string(out), std::string(steps[i].length, 'a' + char(i)));
      EXPECT_EQ(d->resultSize, steps[i].size);
      EXPECT_EQ(out == previous, steps[i].same);
      previous = out;
   }
}

// A stream that gives `good` bytes of `text` and then fails every read.
struct tFailingStream {
   std::string text;
   size_t good;
   size_t at = 0;
};

ssize_t readFailing(void* cookie, char* buffer, size_t size) {
   auto* s = static_cast<tFailingStream*>(cookie);
   if (s->at >= s->text.size()) {
      return 0; // the end
   }
   if (s->at >= s->good) {
      return -1;
   }
   const size_t n = std::min(size, s->good - s->at);
   std::memcpy(buffer, s->text.data() + s->at, n);
   s->at += n;
   return ssize_t(n);
}

int seekFailing(void* cookie, off64_t* offset, int whence) {
   auto* s = static_cast<tFailingStream*>(cookie);
   const off64_t base = whence == SEEK_SET   ? 0
                        : whence == SEEK_CUR ? off64_t(s->at)
                                             : off64_t(s->text.size());
   if (base + *offset < 0) {
      return -1;
   }
   s->at = size_t(base + *offset);
   *offset = off64_t(s->at);
   return 0;
}

TEST(IniStream, AReadErrorAfterTheFirstBytesFailsTheLoad) {
   // Longer than three read chunks of the engine, so the error meets the first, a later and the
   // last one.
   std::string text = "[A]\n";
   while (text.size() < 7000) {
      text += "key" + std::to_string(text.size()) + "=value\n";
   }
   for (const size_t good : {size_t(4), size_t(100), size_t(2084), size_t(3000), size_t(6500)}) {
      SCOPED_TRACE("the stream fails after " + std::to_string(good) + " bytes");
      tFailingStream state{text, good};
      cookie_io_functions_t io{};
      io.read = readFailing;
      io.seek = seekFailing;
      std::FILE* stream = fopencookie(&state, "rb", io);
      ASSERT_NE(stream, nullptr);
      tDocument d(iniNew());
      EXPECT_EQ(iniLoadStream(d.get(), stream), -5002);
      std::fclose(stream);
   }
   // The whole text through the same kind of stream loads.
   tFailingStream whole{text, text.size()};
   cookie_io_functions_t io{};
   io.read = readFailing;
   io.seek = seekFailing;
   std::FILE* stream = fopencookie(&whole, "rb", io);
   ASSERT_NE(stream, nullptr);
   tDocument d(iniNew());
   EXPECT_EQ(iniLoadStream(d.get(), stream), 0);
   std::fclose(stream);
   const char* out = nullptr;
   EXPECT_EQ(iniGetString(d.get(), "A", "key4", &out), 1);
}

// The name of a joined run keeps at most 255 characters of the part before " Line".
TEST(IniJoinedName, KeepsAtMost255Characters) {
   for (const size_t length : {size_t(254), size_t(255), size_t(256), size_t(300)}) {
      SCOPED_TRACE(std::to_string(length) + " characters before \" Line\"");
      const std::string name(length, 'N');
      tDocument d = fromText("[A]\n" + name + " Line1=a\n" + name + " Line2=b\n");
      ASSERT_EQ(d->sectionCount, 1u);
      ASSERT_EQ(d->sections[0].entryCount, 1u);
      const IniEntry& e = d->sections[0].entries[0];
      const size_t kept = std::min(length, size_t(255));
      EXPECT_EQ(e.nameLength, kept);
      EXPECT_EQ(std::string(e.name), std::string(kept, 'N'));
      EXPECT_STREQ(e.value, "ab");
   }
}

} // namespace
