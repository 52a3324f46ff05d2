/*
 * Checks that a warning check returns from halt without output, while the other kinds tried, a
 * null kind among them, and ssHalt write their text and end the process.
 */
#include <gtest/gtest.h>

#include <string>

#include "krapal/os/os.h"
#include "krapal/protons/status/halt.h"

using namespace nKRJEX_3_0::nKRAPAL000;

namespace {

void collect(const char* text, void* context) {
   static_cast<std::string*>(context)->append(text);
}

TEST(Halt, AWarningCheckDoesNotHalt) {
   std::string output;
   nOs::setDebugOutputSink(collect, &output);
   halt(kCheckKindWarning);
   nOs::setDebugOutputSink(nullptr, nullptr);
   EXPECT_EQ(output, "");
}

TEST(HaltDeathTest, EveryOtherKindWritesTheHaltTextAndStops) {
   for (const char* kind : {"default", "fatal", static_cast<const char*>(nullptr)}) {
      // gtest runs the statement in a child process and matches the pattern against what that
      // child writes to stderr.
      EXPECT_DEATH(halt(kind), "^krjexfu halt$") << (kind == nullptr ? "null" : kind);
   }
}

TEST(HaltDeathTest, SsHaltWritesItsTextAndStops) {
   EXPECT_DEATH(ssHalt("basic_string"), "^basic_string$");
}

} // namespace
