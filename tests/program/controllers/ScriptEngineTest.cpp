/*
 * Drives ZUJavaScript through its public calls: compiling a source, passing values both ways, and
 * the limits that stop a script. A test makes an engine from a source string, registers host
 * functions afterwards, then calls script functions by name, with values travelling as TJSParam
 * trees. record() stores what a script passed and answers with a reply chosen by the test, while
 * callString() brings script results back as text. The run-time limit is a static setting that an
 * engine takes up when made, so tests set it just before make() and put back 0 right after.
 */
#include "LogCapture.h"
#include "program/controllers/ZUJavaScript.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <thread>

#include <memory>
#include <string>
#include <vector>

namespace {
using Engine = std::unique_ptr<ZUJavaScript>;

// A returned engine may still be unusable, because a source that fails to run gives an object
// whose isOk() is false. Tests therefore check isOk() before relying on the script.
Engine make(const char* source) {
    return Engine(ZUJavaScript::create(source));
}

// Keeps a deep copy of every call's arguments; the result it hands back is set by the test.
struct Recorder {
    // Mirrors a TJSParam but owns its text and nested items, so a test can inspect a call after
    // the engine has released the arguments.
    struct Value {
        int type;
        int intValue;
        float realValue;
        bool boolValue;
        std::string text;
        std::vector<Value> items;
    };
    // Recurses only into values typed kArray, so items and itemCount are not read for other types.
    // The depth of the recursion is that of the argument tree, which the engine bounds even for an
    // array holding itself.
    static Value copy(const TJSParam& p) {
        Value v{p.type, p.intValue, p.realValue, p.boolValue, p.text.toStdString(), {}};
        for (int i = 0; p.type == TJSParam::kArray && i < p.itemCount; ++i)
            v.items.push_back(copy(p.items[i]));
        return v;
    }
    std::vector<std::vector<Value>> calls;
    // For an array reply, items points at storage owned by the test, which must outlive the calls
    // that use it. The recorder neither copies nor frees it.
    TJSParam reply;
    // Becomes the return value of record(). When false, the script receives undefined even though
    // the result was filled in.
    bool replies = true;
};

// The user pointer must be the Recorder given to defineFunction, and that object has to stay alive
// as long as the script can call the host. Calls are appended, so indexes into calls keep counting
// up across one test.
bool record(int count, TJSParam* args, TJSParam* result, void* user) {
    auto* recorder = static_cast<Recorder*>(user);
    std::vector<Recorder::Value> call;
    for (int i = 0; i < count; ++i)
        call.push_back(Recorder::copy(args[i]));
    recorder->calls.push_back(call);
    *result = recorder->reply;
    if (recorder->reply.type == TJSParam::kArray) {
        // The dispatcher frees the result's items, so each call hands over a fresh copy.
        result->items = ZUJavaScript::allocParams(recorder->reply.itemCount);
        // Items are copied one level deep. A reply whose items were arrays themselves would share
        // its inner storage with the test, so replies here hold scalars and texts inside an array.
        for (int i = 0; i < recorder->reply.itemCount; ++i)
            result->items[i] = recorder->reply.items[i];
    }
    return recorder->replies;
}

// Drops the success flag and returns the text alone, so a failed call, a missing function or a
// result that is no string shows up as "<default>".
std::string callString(ZUJavaScript& engine, const char* name, int count = 0, const TJSParam* args = nullptr) {
    char text[ZUJavaScript::kResultTextSize];
    engine.callFunctionGetResultAsString(name, count, args, text, "<default>", true);
    return text;
}

TJSParam textParam(const char* s) {
    TJSParam p;
    p.type = TJSParam::kText;
    p.text = ZUString(s);
    return p;
}

// Leaves the type untouched, relying on a default TJSParam being an integer of value 0. Other
// tests use TJSParam() as a plain 0 for the same reason.
TJSParam intParam(int value) {
    TJSParam p;
    p.intValue = value;
    return p;
}

// cpuMs(): this thread's CPU time in ms. The run-time limits count CPU time, so scripts that
// burn it by this clock are stopped alike however loaded the machine is.
bool cpuMs(int, TJSParam*, TJSParam* result, void*) {
    timespec t{};
    // Seconds and nanoseconds are joined into whole milliseconds: 2 s and 345,678,901 ns give
    // 2345. Scripts use only differences between two readings, so the starting point of the clock
    // does not matter.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    *result = intParam(static_cast<int>(t.tv_sec * 1000 + t.tv_nsec / 1000000));
    return true;
}

// The loop asks the host for the time on each pass, so cpuMs must be defined before burn is
// called, though not before the source is compiled. With ms = 0 the first comparison is already
// false and burn returns at once.
constexpr const char* kBurnSource = "function burn(ms) { var t = cpuMs(); while (cpuMs() - t < ms) {} return 1; }";

// The host function is added after creation, since a source runs as soon as the engine is made.
// The limit in force at that moment stays with the engine, so callers set it before coming here.
Engine makeBurner() {
    Engine engine = make(kBurnSource);
    if (engine->isOk()) engine->defineFunction("cpuMs", 0, cpuMs, nullptr);
    return engine;
}
}  // namespace

// Covers sources that fail in different ways next to one that works. The midiSend case fails
// because top-level code runs before a test could define any host function.
TEST(ScriptEngineTest, ConstructionOkOnlyWhenTheWholeSourceRuns) {
    struct Case {
        const char* name;
        const char* source;
        bool ok;
        const char* logged;
    } cases[] = {
        {"null", nullptr, false, ""},
        {"empty", "", false, ""},
        {"syntax error", "function f( {", false, "JS ERROR(jsc): compiling [line 1 : column"},
        {"top-level throw", "\nthrow new Error('boom');", false, "boom"},
        {"host function called at top level", "midiSend(1);", false, "JS ERROR(jsc): compiling"},
        {"program", "var x = 1; function f() { return x; }", true, ""},
    };
    for (const Case& c : cases) {
        dravik::test::LogCapture log;
        Engine engine = make(c.source);
        // Even a null source must give an engine object. Failure is reported by isOk(), not by a
        // null pointer.
        ASSERT_TRUE(engine) << c.name;
        EXPECT_EQ(engine->isOk(), c.ok) << c.name;
        // An empty expected text is found at position 0 of any log, so the null and empty sources
        // place no demand on what is logged.
        EXPECT_NE(log.text().find(c.logged), std::string::npos) << c.name << ": " << log.text();
        // A not-ok engine still answers every call without doing anything.
        int result = 0;
        EXPECT_EQ(engine->callFunctionGetResultAsInt("f", 0, nullptr, result, 5, true), c.ok) << c.name;
        // The working program returns x, which is 1. The others must leave the supplied default 5
        // in result, replacing the 0 it started with.
        EXPECT_EQ(result, c.ok ? 1 : 5) << c.name;
    }
}

// Outside strict mode, assigning to or deleting a read-only global is ignored instead of throwing.
// get() therefore reaches its return statement and can report that the value is still a string
// other than 'x'.
TEST(ScriptEngineTest, EngineNameIsAReadOnlyGlobalThatHidesTheAddress) {
    const char* source =
        "function get() { thisPointerParent = 'x'; delete thisPointerParent; "
        "return typeof thisPointerParent + ' ' + (thisPointerParent != 'x'); }"
        "function name() { return thisPointerParent; }";
    Engine engine = make(source), other = make(source);
    ASSERT_TRUE(engine->isOk());
    EXPECT_EQ(callString(*engine, "get"), "string true");
    char address[32];
    std::snprintf(address, sizeof(address), "%p", static_cast<void*>(engine.get()));
    const std::string name = callString(*engine, "name");
    // Skipping two characters drops the "0x" that %p prints, so the address digits would be found
    // even if the name showed them without that prefix.
    EXPECT_EQ(name.find(address + 2), std::string::npos) << name;
    // Two engines made from one source must have different names. This also catches a failed call,
    // as both sides would then be "<default>".
    EXPECT_NE(name, callString(*other, "name"));
}

TEST(ScriptEngineTest, ScriptValuesReachHostFunctionsConverted) {
    Engine engine = make(
        "function run() {"
        "  host([1, 'a', [true]]);"
        "  host(2.5, 3.5, -2.5, true, false, null, undefined, {a: 1}, [], 1e20, NaN);"
        "  host('x'.repeat(2000), '\\u00e9'.repeat(600));"
        "  var loop = [1]; loop.push(loop); host(loop);"
        "}");
    ASSERT_TRUE(engine->isOk());
    Recorder recorder;
    // The count of 1 given here does not limit what arrives: the script later passes eleven
    // arguments in one call and the host sees them all.
    ASSERT_TRUE(engine->defineFunction("host", 1, &record, &recorder));
    dravik::test::LogCapture log;
    ASSERT_TRUE(engine->callFunction("run", 0, nullptr, true));
    ASSERT_EQ(recorder.calls.size(), 4u);

    const auto& array = recorder.calls[0];
    ASSERT_EQ(array.size(), 1u);
    ASSERT_EQ(array[0].type, TJSParam::kArray);
    ASSERT_EQ(array[0].items.size(), 3u);
    EXPECT_EQ(array[0].items[0].type, TJSParam::kReal);
    EXPECT_EQ(array[0].items[0].realValue, 1.0f);
    EXPECT_EQ(array[0].items[0].intValue, 1);
    EXPECT_EQ(array[0].items[1].type, TJSParam::kText);
    EXPECT_EQ(array[0].items[1].text, "a");
    ASSERT_EQ(array[0].items[2].type, TJSParam::kArray);
    ASSERT_EQ(array[0].items[2].items.size(), 1u);
    // A script boolean reaches the host as a real, with true giving 1 in the number fields and
    // true in boolValue.
    EXPECT_EQ(array[0].items[2].items[0].type, TJSParam::kReal);
    EXPECT_EQ(array[0].items[2].items[0].intValue, 1);
    EXPECT_TRUE(array[0].items[2].items[0].boolValue);

    struct Scalar {
        int type;
        float real;
        int integer;
        bool boolean;
    };
    // Integers are rounded with ties going to the even neighbour: 2.5 gives 2, 3.5 gives 4 and
    // -2.5 gives -2. null, undefined, a plain object and an empty array become the integer 0, and
    // 1e20 is clamped to INT_MAX.
    const Scalar expected[] = {
        {TJSParam::kReal, 2.5f, 2, true},        {TJSParam::kReal, 3.5f, 4, true},  {TJSParam::kReal, -2.5f, -2, true},
        {TJSParam::kReal, 1.0f, 1, true},        {TJSParam::kReal, 0.0f, 0, false}, {TJSParam::kInt, 0.0f, 0, false},
        {TJSParam::kInt, 0.0f, 0, false},        {TJSParam::kInt, 0.0f, 0, false},  {TJSParam::kInt, 0.0f, 0, false},
        {TJSParam::kReal, 1e20f, INT_MAX, true},
    };
    const auto& scalars = recorder.calls[1];
    ASSERT_EQ(scalars.size(), 11u);
    for (size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(scalars[i].type, expected[i].type) << i;
        EXPECT_EQ(scalars[i].realValue, expected[i].real) << i;
        EXPECT_EQ(scalars[i].intValue, expected[i].integer) << i;
        EXPECT_EQ(scalars[i].boolValue, expected[i].boolean) << i;
    }
    // NaN is checked apart from the table because it compares unequal to itself, so an equality
    // test on realValue could not pass. Its integer and boolean forms are 0 and false.
    EXPECT_EQ(scalars[10].intValue, 0);
    EXPECT_FALSE(scalars[10].boolValue);

    const auto& texts = recorder.calls[2];
    // A text argument is cut to 1023 bytes, so 2000 one-byte characters lose their tail. The limit
    // counts bytes, not characters, as the next text shows.
    EXPECT_EQ(texts[0].text, std::string(1023, 'x'));
    // Cut on a character boundary: 511 two-byte characters, never half of one.
    std::string accents;
    for (int i = 0; i < 511; ++i)
        accents += "\xC3\xA9";
    EXPECT_EQ(texts[1].text, accents);

    // An array holding itself arrives bounded instead of exhausting the stack.
    const auto& loop = recorder.calls[3];
    ASSERT_EQ(loop[0].type, TJSParam::kArray);
    EXPECT_EQ(loop[0].items[0].intValue, 1);
    EXPECT_NE(log.text().find("JS array holding itself passed as 0"), std::string::npos);
}

// Takes a host reply through the whole round trip: it becomes a script value, JSON.stringify turns
// it into text, and that text comes back through callString(). The JSON form reveals the type the
// script saw, since a text gains quotes and a number does not.
TEST(ScriptEngineTest, HostResultsReachTheScript) {
    Engine engine = make("function run() { return JSON.stringify(host()); }");
    ASSERT_TRUE(engine->isOk());
    Recorder recorder;
    ASSERT_TRUE(engine->defineFunction("host", 0, &record, &recorder));

    // The array case and its copies in the vector point at these items, so they are declared
    // outside the loop and must last until it ends.
    TJSParam items[3];
    items[0].type = TJSParam::kInt;
    items[0].intValue = -3;
    items[1] = textParam("\xC3\xA9t\xC3\xA9");
    items[2].type = TJSParam::kBool;
    items[2].boolValue = true;
    TJSParam bigText = textParam(std::string(5000, 'y').c_str());

    struct Case {
        const char* name;
        TJSParam reply;
        bool replies;
        std::string expected;
    };
    std::vector<Case> cases;
    auto add = [&](const char* name, TJSParam p, bool replies, std::string expected) {
        cases.push_back({name, std::move(p), replies, std::move(expected)});
    };
    TJSParam p;
    p.type = TJSParam::kInt;
    p.intValue = 42;
    add("integer", p, true, "42");
    p = TJSParam();
    p.type = TJSParam::kReal;
    p.realValue = 0.5f;
    add("real", p, true, "0.5");
    p = TJSParam();
    p.type = TJSParam::kBool;
    p.boolValue = false;
    add("boolean", p, true, "false");
    add("text", textParam("\xC3\xA9t\xC3\xA9"), true, "\"\xC3\xA9t\xC3\xA9\"");
    // The expected text is the opening quote and 1021 letters, 1022 bytes in all. It stops short
    // of the 5000 sent because the caller's buffer, not the conversion to a script value, shortens
    // the result.
    add("long text kept whole", bigText, true, "\"" + std::string(5000, 'y').substr(0, 1021));
    p = TJSParam();
    p.type = TJSParam::kArray;
    p.itemCount = 3;
    p.items = items;
    add("array", p, true, "[-3,\"\xC3\xA9t\xC3\xA9\",true]");
    p = TJSParam();
    // With itemCount left at 0 the script gets the number 0 instead of an empty array, matching
    // how an empty script array reaches a host.
    p.type = TJSParam::kArray;
    add("empty array", p, true, "0");
    p = TJSParam();
    // A type the engine does not know is handed to the script as 0 instead of failing the call.
    p.type = 99;
    add("unknown type", p, true, "0");
    add("not handed back", textParam("ignored"), false, "<default>");

    for (const Case& c : cases) {
        recorder.reply = c.reply;
        recorder.replies = c.replies;
        // JSON.stringify(undefined) is undefined, so the string call falls back to its default.
        EXPECT_EQ(callString(*engine, "run").substr(0, c.expected.size()), c.expected) << c.name;
    }
    // Long results are cut to the caller's buffer.
    recorder.reply = bigText;
    recorder.replies = true;
    // The missing byte is the terminating zero, so a cut result still forms a valid C string.
    EXPECT_EQ(callString(*engine, "run").size(), static_cast<size_t>(ZUJavaScript::kResultTextSize - 1));
}

// Goes the other way from the host tests: parameters are built here, and results come back either
// as an integer or as text. describe() reports typeof for the scalars, which shows that the
// parameter types survive the crossing.
TEST(ScriptEngineTest, ScriptFunctionsCalledByNameWithParametersAndResults) {
    Engine engine = make(
        "var notAFunction = {};"
        "function describe(a, b, c, d, e) {"
        "  return [typeof a, a, typeof b, b, typeof c, c, d, JSON.stringify(e)].join(' '); }"
        "function number(v) { return v; }"
        "function fails() { null.x = 1; }"
        "function nothing() {}");
    ASSERT_TRUE(engine->isOk());
    EXPECT_TRUE(engine->testFunctionExists("describe"));
    // The name must hold something callable. A global object with that name counts as absent, just
    // like an undefined name.
    EXPECT_FALSE(engine->testFunctionExists("notAFunction"));
    EXPECT_FALSE(engine->testFunctionExists("missing"));

    TJSParam args[5];
    args[0].type = TJSParam::kInt;
    args[0].intValue = 7;
    args[1].type = TJSParam::kBool;
    args[1].boolValue = true;
    args[2].type = TJSParam::kReal;
    args[2].realValue = 1.5f;
    args[3] = textParam("deck 1");
    TJSParam items[2];
    items[0].intValue = 1;
    items[1] = textParam("b");
    args[4].type = TJSParam::kArray;
    args[4].itemCount = 2;
    args[4].items = items;
    EXPECT_EQ(callString(*engine, "describe", 5, args), "number 7 boolean true number 1.5 deck 1 [1,\"b\"]");

    struct IntCase {
        const char* name;
        const char* function;
        TJSParam arg;
        bool ok;
        int result;
    };
    auto num = [](float v) {
        TJSParam p;
        p.type = TJSParam::kReal;
        p.realValue = v;
        return p;
    };
    // Integer results are truncated toward zero, unlike host arguments, which are rounded: 7.9
    // gives 7 and -7.9 gives -7. Results that are no finite number of their own, such as the text
    // "7", NaN or undefined, fail, while one that is too large succeeds as INT_MAX.
    const IntCase intCases[] = {
        {"truncated", "number", num(7.9f), true, 7},
        {"truncated toward zero", "number", num(-7.9f), true, -7},
        {"string 7 is no number", "number", textParam("7"), false, -1},
        {"too large clamps", "number", num(1e20f), true, INT_MAX},
        {"NaN", "number", num(std::nanf("")), false, -1},
        {"undefined result", "nothing", TJSParam(), false, -1},
        {"exception", "fails", TJSParam(), false, -1},
        {"missing", "missing", TJSParam(), false, -1},
        {"not a function", "notAFunction", TJSParam(), false, -1},
    };
    for (const IntCase& c : intCases) {
        // Starts from a value that no case expects, so a call that returned without writing result
        // would be noticed, including the failing ones that must store the default.
        int result = 12345;
        EXPECT_EQ(engine->callFunctionGetResultAsInt(c.function, 1, &c.arg, result, -1, true), c.ok) << c.name;
        EXPECT_EQ(result, c.result) << c.name;
    }

    // The same function fails when asked for an integer, because undefined has no integer form.
    // Plain callFunction() asks only whether the call completed.
    EXPECT_TRUE(engine->callFunction("nothing", 0, nullptr, true)) << "undefined is a value";
    EXPECT_EQ(callString(*engine, "number", 1, args), "<default>") << "a number is no string";
    char text[ZUJavaScript::kResultTextSize];
    EXPECT_FALSE(engine->callFunctionGetResultAsString("missing", 0, nullptr, text, nullptr, true));
    // A null default is accepted and leaves an empty string in the buffer.
    EXPECT_STREQ(text, "");
}

// Each log capture lives in its own block, so a check sees the output of one call and not that of
// an earlier failure.
TEST(ScriptEngineTest, ErrorsAreLoggedAndAbsorbed) {
    Engine engine = make(
        "function fails() {\n  undefinedThing();\n}\n"
        "var notAFunction = {};"
        "function callsUnknown() { return typeof unknownHost(); }");
    ASSERT_TRUE(engine->isOk());
    {
        dravik::test::LogCapture log;
        EXPECT_FALSE(engine->callFunction("missing", 0, nullptr, true));
        EXPECT_EQ(log.text(), "") << "a missing script event is no error";
    }
    {
        dravik::test::LogCapture log;
        EXPECT_FALSE(engine->callFunction("fails", 0, nullptr, true));
        EXPECT_NE(log.text().find("JS ERROR(jsc): running [line 2 : column"), std::string::npos) << log.text();
        EXPECT_NE(log.text().find("undefinedThing"), std::string::npos) << log.text();
    }
    {
        dravik::test::LogCapture log;
        EXPECT_FALSE(engine->callFunction("notAFunction", 0, nullptr, false));
    }
    EXPECT_FALSE(engine->defineFunction("", 0, &record, nullptr));
    EXPECT_FALSE(engine->defineFunction("f", 0, nullptr, nullptr));
    // The engine keeps working after every failure.
    Recorder recorder;
    recorder.reply = textParam("fine");
    ASSERT_TRUE(engine->defineFunction("host", 0, &record, &recorder));
    // typeof shields a bare unknown name but not a call to it, so unknownHost() throws before
    // typeof is applied. The exception is absorbed and the default text comes back.
    EXPECT_EQ(callString(*engine, "callsUnknown"), "<default>");
}

TEST(ScriptEngineTest, CyclicAndHugeArraysReachHostsBounded) {
    // Converting tens of thousands of values takes longer than a script's run-time budget
    // under the sanitizers; the budget is not what this test is about.
    ZUJavaScript::setTimeLimitSeconds(30);
    // The arrays probe separate bounds: a holds itself twice, big has more items than one call may
    // convert, shared appears twice without a cycle, and deep ends up 41 arrays deep after 40
    // wrappings.
    Engine engine = make(
        "var a = []; a[0] = a; a[1] = a;"
        "var big = []; for (var i = 0; i < 100000; i++) big.push(i);"
        "var shared = [1, 2];"
        "var deep = [0]; for (var d = 0; d < 40; d++) deep = [deep];"
        "function cyclic() { host(a); }"
        "function wide() { host([big, big], 7); }"
        "function twice() { host([shared, shared]); }"
        "function nested() { host(deep); }");
    // Putting the setting back here does not shorten the budget of the engine just made, which
    // keeps the 30 s it was created with.
    ZUJavaScript::setTimeLimitSeconds(0);
    ASSERT_TRUE(engine->isOk());
    Recorder recorder;
    ASSERT_TRUE(engine->defineFunction("host", 1, &record, &recorder));
    {
        dravik::test::LogCapture log;
        ASSERT_TRUE(engine->callFunction("cyclic", 0, nullptr, true));
        ASSERT_EQ(recorder.calls.size(), 1u);
        const Recorder::Value& array = recorder.calls[0][0];
        ASSERT_EQ(array.type, TJSParam::kArray);
        ASSERT_EQ(array.items.size(), 2u);
        for (const Recorder::Value& item : array.items) {
            EXPECT_EQ(item.type, TJSParam::kInt);
            EXPECT_EQ(item.intValue, 0);
        }
        EXPECT_NE(log.text().find("JS array holding itself passed as 0"), std::string::npos);
    }
    {
        dravik::test::LogCapture log;
        ASSERT_TRUE(engine->callFunction("wide", 0, nullptr, true));
        ASSERT_EQ(recorder.calls.size(), 2u);
        // 65,536 values in all: the outer array, the first inner one and 65,534 of its items.
        const Recorder::Value& outer = recorder.calls[1][0];
        ASSERT_EQ(outer.items.size(), 2u);
        ASSERT_EQ(outer.items[0].items.size(), 65534u);
        // big holds its own indexes, so the last item that still fits must read 65533. That shows
        // the items were taken in order and none was skipped.
        EXPECT_EQ(outer.items[0].items[65533].intValue, 65533);
        EXPECT_EQ(outer.items[1].type, TJSParam::kInt);
        EXPECT_EQ(recorder.calls[1][1].intValue, 0);  // nothing left for the second argument
        EXPECT_NE(log.text().find("JS values beyond 65536 in one call passed as 0"), std::string::npos);
    }
    // An array met twice but not inside itself is converted both times.
    ASSERT_TRUE(engine->callFunction("twice", 0, nullptr, true));
    ASSERT_EQ(recorder.calls.size(), 3u);
    for (const Recorder::Value& item : recorder.calls[2][0].items) {
        // Both entries must be full copies. A guard that remembered every array seen, instead of
        // those currently being entered, would turn the second into 0.
        ASSERT_EQ(item.items.size(), 2u);
        EXPECT_EQ(item.items[1].intValue, 2);
    }
    dravik::test::LogCapture log;
    ASSERT_TRUE(engine->callFunction("nested", 0, nullptr, true));
    EXPECT_NE(log.text().find("JS array nested deeper than 32 levels passed as 0"), std::string::npos);
}

// A stopped script stays stopped: it would otherwise stall its thread again on every call.
TEST(ScriptEngineTest, ScriptsRunningTooLongAreStoppedForGood) {
    ZUJavaScript::setTimeLimitSeconds(0.3);
    {
        dravik::test::LogCapture log;
        // The limit applies to top-level code as well, so an endless loop during creation ends
        // with an engine that is not ok.
        EXPECT_FALSE(make("for (;;) {}")->isOk());
        EXPECT_NE(log.text().find("JS ERROR(jsc): script ran longer than 0.3 s and was stopped"), std::string::npos)
            << log.text();
    }
    // spin() raises n before looping, so a later count() that still ran would return 1. Getting
    // the default instead proves that the script was not entered.
    Engine engine = make(
        "var n = 0; function spin() { n++; for (;;) {} }"
        "function count() { return n; }");
    ZUJavaScript::setTimeLimitSeconds(0);
    ASSERT_TRUE(engine->isOk());
    int result = -1;
    EXPECT_TRUE(engine->callFunctionGetResultAsInt("count", 0, nullptr, result, -1, true));
    EXPECT_FALSE(engine->stopped());
    dravik::test::LogCapture log;
    EXPECT_FALSE(engine->callFunctionGetResultAsInt("spin", 0, nullptr, result, -1, true));
    EXPECT_NE(log.text().find("JS ERROR(jsc): running"), std::string::npos) << log.text();
    EXPECT_TRUE(engine->stopped());
    EXPECT_FALSE(engine->callFunctionGetResultAsInt("count", 0, nullptr, result, -1, true));
    EXPECT_EQ(result, -1);
    // A batch still runs its own work, without the script.
    bool worked = false;
    // The callback runs even on a stopped engine, while script calls made inside it are refused.
    // Host work placed in a batch is thus not lost with the script.
    engine->batch([&] {
        worked = true;
        EXPECT_FALSE(engine->callFunction("count", 0, nullptr, true));
    });
    EXPECT_TRUE(worked);
}

// The process's peak resident memory in MB since peakReset(), from the kernel's own count.
void peakReset() {
    if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        // Writing 5 makes Linux lower the recorded peak to the memory resident now. If the file
        // cannot be opened, the earlier peak stays in place.
        std::fputs("5", f);
        std::fclose(f);
    }
}
// Returns -1 when the status file cannot be opened. Kilobytes are divided down to whole megabytes,
// so 204,900 kB reads as 200 and a difference of two readings can be off by almost one.
long peakMB() {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long kb = -1;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1) break;
    std::fclose(f);
    return kb / 1024;
}
// Reads the clock that cpuMs() uses, as a plain number for the test itself. It counts the calling
// thread alone, so time spent waiting or in other threads is left out.
long threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

// Built-ins that allocate a size the script names run natively, where the run-time limit does
// not reach: a gigabyte typed array filled took seconds and a gigabyte before the limit could
// act. Such a size is refused before anything is allocated, and the script is stopped for good;
// smaller ones work as ever.
TEST(ScriptEngineTest, ScriptsAskingForMoreMemoryThanTheyMayAreStoppedAtOnce) {
    const struct {
        const char* name;
        const char* body;
        // True where one built-in call asks for the whole size. The case that adds up many smaller
        // arrays turns it off, because its collections cost run time that the CPU check should not
        // count.
        bool oneRequest = true;
    } cases[] = {
        {"a gibibyte typed array filled", "new Uint8Array(2 ** 30).fill(1)"},
        {"a character repeated 2^30 times", "'x'.repeat(2 ** 30)"},
        {"a string padded to 2^30", "'x'.padEnd(2 ** 30)"},
        {"a gibibyte buffer seen through a view", "new Uint8Array(new ArrayBuffer(2 ** 30)).fill(1)"},
        {"the constructor reached through an instance", "new (new Float64Array(1).constructor)(2 ** 27).fill(1)"},
        {"an array of 2^26 items mapped", "Array(2 ** 26).map(function () { return 1; })"},
        {"a typed array from an array-like object", "Uint8Array.from({ length: 2 ** 30 })"},
        {"small allocations adding up in one call",
         "var kept = []; for (var i = 0; i < 64; ++i) kept.push(new Uint8Array(16 << 20))", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string source = std::string("var n = 0; function grab() { n++; ") + c.body +
                                   "; } function count() { return n; }"
                                   "function small() { return new Uint8Array(1 << 20).fill(1).length + "
                                   "'ab'.repeat(3).length + Array(1000).length + new Float64Array([1, 2]).length; }";
        // Only the memory limits act here: the collections that many allocations set off take run time.
        ZUJavaScript::setTimeLimitSeconds(c.oneRequest ? 0 : 30);
        Engine engine = make(source.c_str());
        ZUJavaScript::setTimeLimitSeconds(0);
        ASSERT_TRUE(engine->isOk());
        int result = 0;
        EXPECT_TRUE(engine->callFunctionGetResultAsInt("small", 0, nullptr, result, -1, true));
        // The parts are 1,048,576 bytes filled, 6 characters from 'ab' repeated three times, 1000
        // array slots and 2 typed items. A wrong sum would mean that the guard disturbs ordinary
        // use of the same built-ins.
        EXPECT_EQ(result, (1 << 20) + 6 + 1000 + 2);
        EXPECT_FALSE(engine->stopped());
        dravik::test::LogCapture log;
        // The peak has to be reset before it is read. Otherwise the high mark of an earlier case
        // would be the starting point and could hide what this call takes.
        peakReset();
        const long peakBefore = peakMB(), cpuBefore = threadCpuMs();
        EXPECT_FALSE(engine->callFunction("grab", 0, nullptr, true));
        if (c.oneRequest) {
            EXPECT_LT(threadCpuMs() - cpuBefore, 500) << "within the script's run-time limit";
        }
        // Applies to every case, including the one that allocates step by step. The bound lies
        // above the 128 MB share to leave room for the engine's own overhead.
        EXPECT_LT(peakMB() - peakBefore, 200) << "at most the share of one call";
        EXPECT_EQ(engine->stopReason(), ZUJavaScript::kStoppedMemory);
        EXPECT_NE(log.text().find("MB in one call, more than the 128 MB it may, and was stopped"), std::string::npos)
            << log.text();
        // The count call would succeed in a live engine, so its refusal shows that the stop
        // outlasts the call that caused it.
        EXPECT_FALSE(engine->callFunctionGetResultAsInt("count", 0, nullptr, result, -1, true));
    }
}

// What a script keeps from call to call is checked between calls: past its share, it is stopped.
TEST(ScriptEngineTest, AScriptKeepingMoreThanItsShareIsStoppedBetweenCalls) {
    ZUJavaScript::setTimeLimitSeconds(30);  // the collections that the allocations set off take run time
    // Each call adds 32 MiB, well under the 128 MB allowed within one call, so only the check on
    // memory kept between calls can end this script.
    Engine engine = make("var kept = []; function keep() { kept.push(new Uint8Array(32 << 20)); }");
    ZUJavaScript::setTimeLimitSeconds(0);
    ASSERT_TRUE(engine->isOk());
    dravik::test::LogCapture log;
    int calls = 0;
    // The counter rises only after a successful call, and the cap of 40 ends the loop if no stop
    // comes. At 150 ms a pass, about seven calls fit between two checks: eight reach 256 MB, and
    // some seven more may pass before the next check, which stays under 20.
    for (; calls < 40 && engine->callFunction("keep", 0, nullptr, true); ++calls)
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(engine->stopReason(), ZUJavaScript::kStoppedMemory);
    EXPECT_GE(calls, 7) << "256 MB kept is allowed";
    EXPECT_LT(calls, 20) << "checked once a second";
    EXPECT_NE(log.text().find("more than the 256 MB it may, and was stopped"), std::string::npos) << log.text();
}

// A batch enters the script once, so the limit covers the batch as a whole; once it stops the
// script, the batch's remaining calls stay out.
TEST(ScriptEngineTest, BatchesAreStoppedAsAWhole) {
    ZUJavaScript::setTimeLimitSeconds(0.3);
    // The first engine has a burn() of its own that returns at once, so a refusal of it can come
    // only from the earlier stop and not from the time it would take.
    Engine engine = make("function spin() { for (;;) {} } function burn() { return 1; }"), second = makeBurner();
    ZUJavaScript::setTimeLimitSeconds(0);
    ASSERT_TRUE(engine->isOk());
    ASSERT_TRUE(second->isOk());
    {
        dravik::test::LogCapture log;
        int refused = 0;
        engine->batch([&] {
            EXPECT_FALSE(engine->callFunction("spin", 0, nullptr, true));
            for (int i = 0; i < 3; ++i)
                refused += engine->callFunction("burn", 0, nullptr, true) ? 0 : 1;
        });
        EXPECT_EQ(refused, 3);
        // The message still names 0.3 s although the static setting was put back to 0 before the
        // batch, which shows that the engine kept its own limit.
        EXPECT_NE(log.text().find("script ran longer than 0.3 s and was stopped"), std::string::npos) << log.text();
    }
    // Fifty calls of 40 ms each, 2 s in all: the batch is stopped long before its end, however
    // short each call is.
    const TJSParam forty = intParam(40);
    int ran = 0;
    second->batch([&] {
        for (int i = 0; i < 50; ++i)
            ran += second->callFunction("burn", 1, &forty, true) ? 1 : 0;
    });
    // At 40 ms a call, a limit of 0.3 s is used up during the eighth. The wide upper bound only
    // has to show that the batch ended early, without depending on the exact moment.
    EXPECT_GE(ran, 1);
    EXPECT_LT(ran, 49);
    EXPECT_TRUE(second->stopped());
}

// The budget is per second, not per entry: a script that runs a little too long on every
// call (a busy timer tick) is stopped too, while one that stays within its share runs on.
TEST(ScriptEngineTest, RunTimeIsBudgetedPerSecond) {
    ZUJavaScript::setTimeLimitSeconds(0.1);
    Engine busy = makeBurner(), light = makeBurner();
    ZUJavaScript::setTimeLimitSeconds(0);
    const TJSParam thirty = intParam(30), none = intParam(0);
    dravik::test::LogCapture log;
    int ran = 0;
    // Ends at the first refused call. Three calls of 30 ms use 90 ms of the 100 ms budget and the
    // fourth would bring it to 120 ms, so at least three are expected to succeed.
    while (ran < 100 && busy->callFunction("burn", 1, &thirty, true))
        ++ran;
    EXPECT_TRUE(busy->stopped());
    EXPECT_LT(ran, 100);
    EXPECT_GE(ran, 3);
    EXPECT_NE(log.text().find("script used more than 0.1 s of run time in one second and was stopped"),
              std::string::npos)
        << log.text();
    // These calls come back almost at once, so two hundred of them stay within the budget. The
    // engine also has to be unaffected by the stop of the busy one, as budgets are kept per
    // engine.
    for (int i = 0; i < 200; ++i)
        ASSERT_TRUE(light->callFunction("burn", 1, &none, true)) << i;
    EXPECT_FALSE(light->stopped());
}

// The script is compiled once and looks host up when run() executes, so a second definition takes
// effect without a new engine. Both recorders stay alive for the whole test.
TEST(ScriptEngineTest, RedefiningAFunctionReplacesItsHost) {
    Engine engine = make("function run() { return host(); }");
    ASSERT_TRUE(engine->isOk());
    Recorder first, second;
    first.reply = textParam("first");
    second.reply = textParam("second");
    ASSERT_TRUE(engine->defineFunction("host", 0, &record, &first));
    EXPECT_EQ(callString(*engine, "run"), "first");
    ASSERT_TRUE(engine->defineFunction("host", 0, &record, &second));
    EXPECT_EQ(callString(*engine, "run"), "second");
}

// Each round keeps a text, an array and a host result, while two thousand short-lived objects give
// the collector work. If a kept value were released too early, the final dump would differ from
// the text built alongside.
TEST(ScriptEngineTest, ValuesKeptByTheScriptSurviveGarbageCollection) {
    // The script keeps what it was handed and makes garbage between calls; everything
    // kept must read back intact, and every converted argument must stay alive until used.
    // The script is busy for about half of the test's run under the sanitizers, as much as
    // the run-time budget allows; the budget is not what this test is about.
    ZUJavaScript::setTimeLimitSeconds(30);
    Engine engine = make(
        "var kept = [];"
        "function keep(a, b) { kept.push(a, b); var junk = [];"
        "  for (var i = 0; i < 2000; ++i) junk.push({v: 'x' + i, a: [i, i]}); return kept.length; }"
        "function keepHost() { kept.push(host()); }"
        "function dump() { return JSON.stringify(kept); }");
    ZUJavaScript::setTimeLimitSeconds(0);
    ASSERT_TRUE(engine->isOk());
    Recorder recorder;
    TJSParam items[2] = {textParam("in"), textParam("array")};
    recorder.reply.type = TJSParam::kArray;
    recorder.reply.itemCount = 2;
    recorder.reply.items = items;
    ASSERT_TRUE(engine->defineFunction("host", 0, &record, &recorder));

    std::string expected = "[";
    for (int i = 0; i < 200; ++i) {
        const std::string s = "text " + std::to_string(i);
        TJSParam args[2] = {textParam(s.c_str()), TJSParam()};
        TJSParam inner[3] = {textParam("a"), textParam(s.c_str()), TJSParam()};
        args[1].type = TJSParam::kArray;
        args[1].itemCount = 3;
        args[1].items = inner;
        int length = 0;
        ASSERT_TRUE(engine->callFunctionGetResultAsInt("keep", 2, args, length, 0, true));
        ASSERT_TRUE(engine->callFunction("keepHost", 0, nullptr, true));
        // keep() reports the length before keepHost() adds the third value of the round: 2 in the
        // first round, 5 in the second, and 3 * i + 2 in general.
        EXPECT_EQ(length, 3 * i + 2);
        // Follows the spacing-free form of JSON.stringify. The 0 after the texts is the third
        // inner parameter, left at its default.
        expected += std::string(i ? "," : "") + "\"" + s + "\",[\"a\",\"" + s + "\",0],[\"in\",\"array\"]";
    }
    expected += "]";
    char text[ZUJavaScript::kResultTextSize];
    engine->callFunctionGetResultAsString("dump", 0, nullptr, text, "", true);
    // The dump is longer than the buffer, so only its beginning is compared. The content is plain
    // ASCII, so a cut by bytes falls at the same place in both strings.
    EXPECT_EQ(std::string(text), expected.substr(0, ZUJavaScript::kResultTextSize - 1));
}

// Builds an array within an array beside a text, so that printing shows the indentation by level
// and freeing has to descend through two levels of items.
TEST(ScriptEngineTest, ParamArraysFreedDepthFirst) {
    TJSParam* params = ZUJavaScript::allocParams(2);
    params[0].type = TJSParam::kArray;
    params[0].itemCount = 1;
    params[0].items = ZUJavaScript::allocParams(1);
    params[0].items[0].type = TJSParam::kArray;
    params[0].items[0].itemCount = 2;
    // The two innermost entries are left as allocated. The printed "0 (int)" lines confirm that
    // allocParams() hands out initialised parameters.
    params[0].items[0].items = ZUJavaScript::allocParams(2);
    params[1] = textParam("t");
    dravik::test::LogCapture log;
    ZUJavaScript::printFuncParams("f", 2, params);
    // Each logged line carries the logger's prefix up to ": ".
    std::string lines, text = log.text();
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        const size_t body = text.find(": ", start);
        // Takes the text after the first ": " up to and including the newline. For "P: f\n", body
        // is 1 and end is 4, so two characters from position 3 are kept, "f\n".
        lines += text.substr(body + 2, end + 1 - body - 2);
    }
    EXPECT_EQ(lines,
              "f (2 params)\n  param[0]=1 items (array)\n    param[0]=2 items (array)\n"
              "      param[0]=0 (int)\n      param[1]=0 (int)\n  param[1]='t' (str)\n");
    ZUJavaScript::freeParams(params, 2);  // leaks show under the address sanitizer
    // The pointer is taken by reference and cleared, so the caller is not left holding the freed
    // address.
    EXPECT_EQ(params, nullptr);
}
