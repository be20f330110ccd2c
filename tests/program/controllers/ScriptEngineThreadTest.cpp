/*
 * Runs one script engine across threads. The script's add calls back into the host function
 * threadId, which doubles its argument and notes the thread it ran on, so the sums and the noted
 * id show where the script ran. One test moves an engine to a worker thread, the other runs two
 * engines side by side.
 */
#include "program/controllers/ZUJavaScript.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

namespace {
bool threadId(int, TJSParam* args, TJSParam* result, void* user) {
    *static_cast<std::thread::id*>(user) = std::this_thread::get_id();
    result->type = TJSParam::kInt;
    result->intValue = args[0].intValue * 2;
    return true;
}
const char* kSource =
    "var total = 0;"
    "function add(v) { total += twice(v); return total; }";
}  // namespace

TEST(ScriptEngineThreadTest, EngineMadeOnOneThreadRunsOnAnother) {
    std::unique_ptr<ZUJavaScript> engine(ZUJavaScript::create(kSource));
    ASSERT_TRUE(engine->isOk());
    std::thread::id hostThread;
    ASSERT_TRUE(engine->defineFunction("twice", 1, &threadId, &hostThread));

    int total = 0;
    std::thread::id workerId;
    std::thread worker([&] {
        workerId = std::this_thread::get_id();
        for (int i = 1; i <= 100; ++i) {
            TJSParam arg;
            arg.type = TJSParam::kInt;
            arg.intValue = i;
            engine->callFunctionGetResultAsInt("add", 1, &arg, total, -1, true);
        }
    });
    worker.join();
    // The script adds 2 * i for i from 1 to 100, and twice 5050 is 10100; its total lives in the
    // engine and carries over to the next call.
    EXPECT_EQ(total, 100 * 101);
    EXPECT_EQ(hostThread, workerId) << "host functions run on the calling thread";
    // Back on the creating thread, the same engine still works and is destroyed here.
    TJSParam arg;
    arg.intValue = 1;
    EXPECT_TRUE(engine->callFunctionGetResultAsInt("add", 1, &arg, total, -1, true));
    EXPECT_EQ(total, 100 * 101 + 2);
}

TEST(ScriptEngineThreadTest, EnginesOnSeparateThreadsRunAtOnce) {
    int totals[2] = {0, 0};
    auto run = [&totals](int slot) {
        std::unique_ptr<ZUJavaScript> engine(ZUJavaScript::create(kSource));
        std::thread::id hostThread;
        // A failed setup leaves this slot at 0, so the sum check after the joins reports it.
        if (!engine->isOk() || !engine->defineFunction("twice", 1, &threadId, &hostThread)) return;
        for (int i = 1; i <= 200; ++i) {
            TJSParam arg;
            arg.intValue = i;
            engine->callFunctionGetResultAsInt("add", 1, &arg, totals[slot], -1, true);
        }
    };
    std::thread a(run, 0), b(run, 1);
    a.join();
    b.join();
    EXPECT_EQ(totals[0], 200 * 201);
    EXPECT_EQ(totals[1], 200 * 201);
}
