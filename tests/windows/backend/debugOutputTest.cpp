// The debugger-output sink of the tests: while it is set, every debugger-output text reaches it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "krapal/os/os.h"

namespace {

namespace nOs = nKRJEX_3_0::nKRAPAL000::nOs;

void collect(const char* text, void* context) {
   static_cast<std::vector<std::string>*>(context)->emplace_back(text);
}

TEST(DebugOutput, SinkReceivesEveryTextUntilItIsRemoved) {
   std::vector<std::string> texts;
   nOs::setDebugOutputSink(&collect, &texts);
   nOs::outputDebugStringA("krjexfu halt");
   nOs::outputDebugStringA("");
   nOs::outputDebugStringA(nullptr);
   nOs::setDebugOutputSink(nullptr, nullptr);
   nOs::outputDebugStringA("to the system debugger output");
   EXPECT_EQ(texts, (std::vector<std::string>{"krjexfu halt", ""}));
}

} // namespace
