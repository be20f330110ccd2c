#include "program/controllers/ZUJavaScript_Core.h"

#include "base/common/ZULogging.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <random>
#include <vector>

// JavaScriptCore exports its execution time limit but leaves it out of the public headers.
// Weak, so that a library without it still links and scripts merely run unbounded.
extern "C" {
typedef bool (*ZUJSShouldTerminateCallback)(JSContextRef ctx, void* context);
__attribute__((weak)) void JSContextGroupSetExecutionTimeLimit(JSContextGroupRef group, double limit,
                                                               ZUJSShouldTerminateCallback callback, void* context);
// Likewise its heap figures and a collection that ends before it returns.
__attribute__((weak)) JSObjectRef JSGetMemoryUsageStatistics(JSContextRef ctx);
__attribute__((weak)) void JSSynchronousGarbageCollectForDebugging(JSContextRef ctx);
}

namespace {
constexpr size_t kMaxParamTextBytes = 1023;
constexpr size_t kMaxErrorTextBytes = 1023;
constexpr size_t kMaxPositionTextBytes = 15;
// Deeper script arrays arrive as 0 rather than exhausting the stack.
constexpr int kMaxArrayDepth = 32;
// Values converted for one host call at most; the rest arrive as 0 (or are cut from arrays).
constexpr size_t kMaxConvertedValues = 65536;
constexpr double kDefaultTimeLimitSeconds = 0.5;
constexpr double kMiB = 1024.0 * 1024.0;
// Memory a script may ask for in one call into it through the built-ins that take a size
// (typed arrays and their buffers, arrays of a length, repeated and padded strings): they run
// natively, beyond the run-time limit's reach, so a size past this is refused before they start.
constexpr double kMaxBytesPerEntry = 128 * kMiB;
// The engine's heap, checked between calls: what the script keeps. Reading it walks the heap
// (milliseconds), so it is read at most once a second, and only after the script allocated
// this much again through the guarded built-ins.
constexpr double kMaxHeapBytes = 256 * kMiB;
constexpr double kHeapCheckSeconds = 1.0;
constexpr double kHeapCheckAfterBytes = 16 * kMiB;

// Run before every script: puts guarded versions in place of the built-ins that allocate a
// size the script names, each asking charge(bytes) first and throwing when refused. The
// originals stay in this closure, out of the script's reach (the prototypes' constructor
// properties lead to the guarded ones too).
constexpr const char* kGuardSource = R"JS((function (charge) {
    'use strict';
    const global = globalThis;
    const OriginalArrayBuffer = global.ArrayBuffer, OriginalSharedArrayBuffer = global.SharedArrayBuffer;
    const size = (n) => { n = Number(n); return n > 0 ? Math.floor(Math.min(n, 2 ** 53)) : 0; };
    const ask = (bytes, what) => {
        if (bytes > 0 && !charge(bytes)) throw new RangeError(what + ': more memory than a script may use');
    };
    const hide = (object, name, value) =>
        Object.defineProperty(object, name, { value: value, writable: true, configurable: true, enumerable: false });
    const guardConstructor = (name, bytesOf, reachedThroughInstances) => {
        const original = global[name];
        if (typeof original !== 'function') return;
        const guarded = new Proxy(original, {
            construct(target, args, newTarget) {
                ask(bytesOf(args, target), name);
                return Reflect.construct(target, args, newTarget === guarded ? target : newTarget);
            },
            apply(target, thisArgument, args) {
                ask(bytesOf(args, target), name);
                return Reflect.apply(target, thisArgument, args);
            },
        });
        if (reachedThroughInstances) hide(original.prototype, 'constructor', guarded);
        hide(global, name, guarded);
    };
    const guardMethod = (object, name, bytesOf) => {
        const original = object && object[name];
        if (typeof original !== 'function') return;
        hide(object, name, { [name](...args) {
            ask(bytesOf(this, args), name);
            return Reflect.apply(original, this, args);
        } }[name]);
    };
    const buffer = (args) => {
        const options = args[1];
        const most = options !== null && typeof options === 'object' ? size(options.maxByteLength) : 0;
        return Math.max(size(args[0]), most);
    };
    const elements = (args, target) => {
        const source = args[0];
        if (source === undefined || source === null) return 0;
        const kind = typeof source;
        if (kind !== 'object' && kind !== 'function') return size(source) * target.BYTES_PER_ELEMENT;
        if (source instanceof OriginalArrayBuffer) return 0;
        if (OriginalSharedArrayBuffer && source instanceof OriginalSharedArrayBuffer) return 0;
        return size(source.length) * target.BYTES_PER_ELEMENT;
    };
    guardConstructor('ArrayBuffer', buffer, true);
    guardConstructor('SharedArrayBuffer', buffer, true);
    for (const name of ['Int8Array', 'Uint8Array', 'Uint8ClampedArray', 'Int16Array', 'Uint16Array', 'Int32Array',
                        'Uint32Array', 'Float16Array', 'Float32Array', 'Float64Array', 'BigInt64Array',
                        'BigUint64Array'])
        guardConstructor(name, elements, true);
    // Plain arrays' own methods keep the original constructor, and with it their fast paths.
    guardConstructor('Array', (args) => args.length === 1 && typeof args[0] === 'number' ? size(args[0]) * 8 : 0,
                     false);
    const grown = (self, args) => args[0] === undefined ? 0 : size(args[0]);
    guardMethod(OriginalArrayBuffer.prototype, 'resize', grown);
    guardMethod(OriginalArrayBuffer.prototype, 'transfer', grown);
    guardMethod(OriginalArrayBuffer.prototype, 'transferToFixedLength', grown);
    if (OriginalSharedArrayBuffer) guardMethod(OriginalSharedArrayBuffer.prototype, 'grow', grown);
    // Strings count two bytes a character.
    guardMethod(String.prototype, 'repeat', (self, args) => String(self).length * size(args[0]) * 2);
    guardMethod(String.prototype, 'padStart', (self, args) => size(args[0]) * 2);
    guardMethod(String.prototype, 'padEnd', (self, args) => size(args[0]) * 2);
}))JS";
std::atomic<double> timeLimitSeconds{kDefaultTimeLimitSeconds};
// The engine whose script this thread is running (its outermost entry), for the pauses it asks for.
thread_local ZUJavaScript_Core* enteredEngine = nullptr;

double clockSeconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// What scripts see as "thisPointerParent": a random value, so that no heap address reaches them.
std::string opaqueEngineName() {
    std::random_device random;
    const unsigned long long value = (static_cast<unsigned long long>(random()) << 32) ^ random();
    char text[32];
    std::snprintf(text, sizeof(text), "0x%016llx", value);
    return text;
}

// Owns a JSStringRef for the scope.
class JSString {
public:
    explicit JSString(const char* utf8) : ref_(JSStringCreateWithUTF8CString(utf8 ? utf8 : "")) {}
    explicit JSString(JSStringRef ref) : ref_(ref) {}
    ~JSString() {
        if (ref_) JSStringRelease(ref_);
    }
    JSString(const JSString&) = delete;
    JSString& operator=(const JSString&) = delete;
    JSStringRef get() const { return ref_; }

private:
    JSStringRef ref_;
};

// Keeps values held outside the stack alive until they are handed to the script.
class ProtectedValues {
public:
    explicit ProtectedValues(JSContextRef ctx) : ctx_(ctx) {}
    ~ProtectedValues() {
        for (JSValueRef value : values_)
            JSValueUnprotect(ctx_, value);
    }
    ProtectedValues(const ProtectedValues&) = delete;
    ProtectedValues& operator=(const ProtectedValues&) = delete;
    void add(JSValueRef value) {
        JSValueProtect(ctx_, value);
        values_.push_back(value);
    }
    const JSValueRef* data() const { return values_.data(); }
    size_t size() const { return values_.size(); }

private:
    JSContextRef ctx_;
    std::vector<JSValueRef> values_;
};

// UTF-8 of a script string, cut to maxBytes on a character boundary.
std::string utf8Of(JSStringRef string, size_t maxBytes) {
    std::vector<char> buffer(JSStringGetMaximumUTF8CStringSize(string) + 1);
    JSStringGetUTF8CString(string, buffer.data(), buffer.size());
    std::string text(buffer.data());
    if (text.size() > maxBytes) {
        size_t cut = maxBytes;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
            --cut;
        text.resize(cut);
    }
    return text;
}

std::string valueText(JSContextRef ctx, JSValueRef value, size_t maxBytes) {
    JSString string(JSValueToStringCopy(ctx, value, nullptr));
    return string.get() ? utf8Of(string.get(), maxBytes) : std::string();
}

int clampToInt(double value) {
    if (std::isnan(value)) return 0;
    if (value >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (value <= static_cast<double>(INT_MIN)) return INT_MIN;
    return static_cast<int>(value);
}

float toFloat(double value) {
    if (value > static_cast<double>(FLT_MAX)) return HUGE_VALF;
    if (value < -static_cast<double>(FLT_MAX)) return -HUGE_VALF;
    return static_cast<float>(value);
}

void logException(JSContextRef ctx, JSValueRef exception, const char* phase) {
    if (!exception) return;
    const std::string text = valueText(ctx, exception, kMaxErrorTextBytes);
    std::string line, column;
    if (JSValueIsObject(ctx, exception)) {
        JSObjectRef object = JSValueToObject(ctx, exception, nullptr);
        JSString lineName("line"), columnName("column");
        if (JSValueRef v = JSObjectGetProperty(ctx, object, lineName.get(), nullptr); v && !JSValueIsUndefined(ctx, v))
            line = valueText(ctx, v, kMaxPositionTextBytes);
        if (JSValueRef v = JSObjectGetProperty(ctx, object, columnName.get(), nullptr);
            v && !JSValueIsUndefined(ctx, v))
            column = valueText(ctx, v, kMaxPositionTextBytes);
    }
    ZULOG("JS ERROR(jsc): %s [line %s : column %s]:\n %s", phase, line.c_str(), column.c_str(), text.c_str());
}

bool isArray(JSContextRef ctx, JSValueRef value) {
    JSObjectRef global = JSContextGetGlobalObject(ctx);
    JSString arrayName("Array");
    JSValueRef constructor = JSObjectGetProperty(ctx, global, arrayName.get(), nullptr);
    if (!constructor || !JSValueIsObject(ctx, constructor)) return false;
    JSObjectRef constructorObject = JSValueToObject(ctx, constructor, nullptr);
    return constructorObject && JSValueIsInstanceOfConstructor(ctx, value, constructorObject, nullptr);
}

// The state of converting one host call's arguments: the arrays on the way down (an array
// met again inside itself arrives as 0) and the values still allowed, so that
// a[0] = a; a[1] = a cannot expand into 2^32 values.
struct Conversion {
    std::vector<JSObjectRef> path;
    size_t valuesLeft = kMaxConvertedValues;
    bool cutLogged = false;

    void logCut() {
        if (!cutLogged) ZULOG("JS values beyond %zu in one call passed as 0", kMaxConvertedValues);
        cutLogged = true;
    }
};

void toParam(JSContextRef ctx, JSValueRef value, TJSParam& param, Conversion& conversion) {
    param = TJSParam();
    if (conversion.valuesLeft == 0) {
        conversion.logCut();
        return;
    }
    --conversion.valuesLeft;
    switch (JSValueGetType(ctx, value)) {
        case kJSTypeBoolean: {
            const bool b = JSValueToBoolean(ctx, value);
            param.type = TJSParam::kReal;
            param.boolValue = b;
            param.intValue = b ? 1 : 0;
            param.realValue = b ? 1.0f : 0.0f;
            break;
        }
        case kJSTypeNumber: {
            JSValueRef exception = nullptr;
            double number = JSValueToNumber(ctx, value, &exception);
            if (exception) number = 0;
            param.type = TJSParam::kReal;
            param.realValue = toFloat(number);
            param.intValue = clampToInt(std::nearbyint(static_cast<double>(param.realValue)));
            param.boolValue = JSValueToBoolean(ctx, value);
            break;
        }
        case kJSTypeString:
            param.type = TJSParam::kText;
            param.text = ZUString(valueText(ctx, value, kMaxParamTextBytes).c_str());
            break;
        case kJSTypeObject: {
            if (!isArray(ctx, value)) break;
            if (conversion.path.size() >= static_cast<size_t>(kMaxArrayDepth)) {
                ZULOG("JS array nested deeper than %d levels passed as 0", kMaxArrayDepth);
                break;
            }
            JSObjectRef array = JSValueToObject(ctx, value, nullptr);
            if (!array) break;
            if (std::find(conversion.path.begin(), conversion.path.end(), array) != conversion.path.end()) {
                ZULOG("JS array holding itself passed as 0");
                break;
            }
            JSPropertyNameArrayRef names = JSObjectCopyPropertyNames(ctx, array);
            size_t count = JSPropertyNameArrayGetCount(names);
            JSPropertyNameArrayRelease(names);
            if (count < 1) break;
            if (count > conversion.valuesLeft) {
                conversion.logCut();
                count = conversion.valuesLeft;
                if (count < 1) break;
            }
            param.type = TJSParam::kArray;
            param.itemCount = static_cast<int>(count);
            param.items = ZUJavaScript::allocParams(param.itemCount);
            conversion.path.push_back(array);
            for (int i = 0; i < param.itemCount; ++i) {
                JSValueRef item = JSObjectGetPropertyAtIndex(ctx, array, static_cast<unsigned>(i), nullptr);
                if (item) toParam(ctx, item, param.items[i], conversion);
            }
            conversion.path.pop_back();
            break;
        }
        default:
            break;
    }
}

JSValueRef toValue(JSContextRef ctx, const TJSParam& param) {
    switch (param.type) {
        case TJSParam::kInt:
            return JSValueMakeNumber(ctx, param.intValue);
        case TJSParam::kReal:
            return JSValueMakeNumber(ctx, static_cast<double>(param.realValue));
        case TJSParam::kBool:
            return JSValueMakeBoolean(ctx, param.boolValue);
        case TJSParam::kText: {
            // Script strings are UTF-16 too: the units go over as they are.
            static_assert(sizeof(JSChar) == sizeof(char16_t));
            const std::u16string& units = param.text.units();
            JSString string(JSStringCreateWithCharacters(reinterpret_cast<const JSChar*>(units.data()), units.size()));
            return JSValueMakeString(ctx, string.get());
        }
        case TJSParam::kArray:
            if (param.itemCount > 0 && param.items) {
                ProtectedValues items(ctx);
                for (int i = 0; i < param.itemCount; ++i)
                    items.add(toValue(ctx, param.items[i]));
                JSObjectRef array = JSObjectMakeArray(ctx, items.size(), items.data(), nullptr);
                if (array) return array;
            }
            break;
        default:
            break;
    }
    return JSValueMakeNumber(ctx, 0);
}

// JavaScriptCore stops a script by default by suspending its thread with signals, which can
// deadlock (seen under load with the sanitizers); polled checks at loop edges cannot. Its
// options are read from the environment when the first context is made. Set before main:
// changing the environment while other threads run races with their getenv (the GL driver's).
[[maybe_unused]] const bool polledStops = setenv("JSC_usePollingTraps", "true", 0) == 0;

// A class of callable objects that carry their native side as private data, out of the script's reach.
JSClassRef makeFunctionClass(const char* name, JSObjectCallAsFunctionCallback callback) {
    JSClassDefinition definition = kJSClassDefinitionEmpty;
    definition.className = name;
    definition.callAsFunction = callback;
    return JSClassCreate(&definition);
}
}  // namespace

void ZUJavaScript::setTimeLimitSeconds(double seconds) {
    timeLimitSeconds = seconds > 0 ? seconds : kDefaultTimeLimitSeconds;
}

// Every entry into the script from outside (the source at construction, each call or batch)
// is stopped once it runs longer than the limit; the budget per second is kept by enter/leave.
void ZUJavaScript_Core::limitTime() {
    if (!JSContextGroupSetExecutionTimeLimit) {
        static std::once_flag once;
        std::call_once(once, [] { ZULOG("JS: this JavaScriptCore cannot limit script run time"); });
        return;
    }
    JSContextGroupSetExecutionTimeLimit(JSContextGetGroup(context_), timeLimit_, &ZUJavaScript_Core::stopScript, this);
}

// On the script's own thread, from inside the script.
bool ZUJavaScript_Core::stopScript(JSContextRef, void* engine) {
    auto* self = static_cast<ZUJavaScript_Core*>(engine);
    if (!self->stopped()) ZULOG("JS ERROR(jsc): script ran longer than %.1f s and was stopped", self->timeLimit_);
    self->stop(kStoppedTime);
    return true;
}

void ZUJavaScript_Core::stop(StopReason reason) {
    if (stopReason_ == kRunning) stopReason_ = reason;
}

// Installs the guarded built-ins; false when that failed (the engine is then not used).
bool ZUJavaScript_Core::guardMemory() {
    static const JSClassRef chargeClass = makeFunctionClass("Charge", &ZUJavaScript_Core::charge);
    JSObjectRef chargeFunction = JSObjectMake(context_, chargeClass, this);
    JSString guardSource(kGuardSource);
    JSValueRef exception = nullptr;
    JSValueRef installer = JSEvaluateScript(context_, guardSource.get(), nullptr, nullptr, 0, &exception);
    if (!exception && installer && JSValueIsObject(context_, installer)) {
        JSObjectRef function = JSValueToObject(context_, installer, nullptr);
        JSValueRef arguments[] = {chargeFunction};
        if (function) JSObjectCallAsFunction(context_, function, nullptr, 1, arguments, &exception);
    } else if (!exception) {
        ZULOG("JS ERROR(jsc): the memory guards could not be made");
        return false;
    }
    logException(context_, exception, "guarding");
    return !exception;
}

JSValueRef ZUJavaScript_Core::charge(JSContextRef ctx, JSObjectRef function, JSObjectRef, size_t argumentCount,
                                     const JSValueRef arguments[], JSValueRef*) {
    auto* engine = static_cast<ZUJavaScript_Core*>(JSObjectGetPrivate(function));
    const double bytes = argumentCount > 0 ? JSValueToNumber(ctx, arguments[0], nullptr) : 0;
    return JSValueMakeBoolean(ctx, engine && engine->chargeMemory(bytes));
}

bool ZUJavaScript_Core::chargeMemory(double bytes) {
    if (std::isnan(bytes) || bytes < 0) bytes = 0;
    if (entryBytes_ + bytes <= kMaxBytesPerEntry && !stopped()) {
        entryBytes_ += bytes;
        bytesSinceHeapCheck_ += bytes;
        return true;
    }
    if (!stopped())
        ZULOG("JS ERROR(jsc): script asked for %.0f MB in one call, more than the %.0f MB it may, and was stopped",
              (entryBytes_ + bytes) / kMiB, kMaxBytesPerEntry / kMiB);
    stop(kStoppedMemory);
    return false;
}

// What the engine's heap holds, or -1 when this JavaScriptCore does not tell.
double ZUJavaScript_Core::heapBytes() {
    if (!JSGetMemoryUsageStatistics) return -1;
    JSObjectRef statistics = JSGetMemoryUsageStatistics(context_);
    if (!statistics) return -1;
    JSString name("heapSize");
    JSValueRef value = JSObjectGetProperty(context_, statistics, name.get(), nullptr);
    return value && JSValueIsNumber(context_, value) ? JSValueToNumber(context_, value, nullptr) : -1;
}

// Between calls: a script that keeps more than its share of memory is stopped. What it has let
// go is collected before that is decided.
void ZUJavaScript_Core::checkHeap(double now) {
    if (bytesSinceHeapCheck_ < kHeapCheckAfterBytes || now - heapCheckedAt_ < kHeapCheckSeconds || stopped()) return;
    heapCheckedAt_ = now;
    bytesSinceHeapCheck_ = 0;
    double bytes = heapBytes();
    if (bytes <= kMaxHeapBytes) return;
    if (JSSynchronousGarbageCollectForDebugging) JSSynchronousGarbageCollectForDebugging(context_);
    bytes = heapBytes();
    if (bytes <= kMaxHeapBytes) return;
    ZULOG("JS ERROR(jsc): script keeps %.0f MB, more than the %.0f MB it may, and was stopped", bytes / kMiB,
          kMaxHeapBytes / kMiB);
    stop(kStoppedMemory);
}

bool ZUJavaScript_Core::enter() {
    if (stopped()) return false;
    if (entryDepth_++ > 0) return true;
    // A script that runs a little on every tick adds up: its budget is per second of wall time.
    const double now = clockSeconds(CLOCK_MONOTONIC);
    if (now - windowStart_ >= 1.0) {
        windowStart_ = now;
        windowUsed_ = 0;
    }
    entrySleepMs_ = 0;
    entryBytes_ = 0;
    sleepCutLogged_ = false;
    entryCpuSeconds_ = clockSeconds(CLOCK_THREAD_CPUTIME_ID);
    outerEngine_ = enteredEngine;
    enteredEngine = this;
    return true;
}

void ZUJavaScript_Core::leave(bool charged) {
    if (--entryDepth_ > 0) return;
    enteredEngine = outerEngine_;
    outerEngine_ = nullptr;
    checkHeap(clockSeconds(CLOCK_MONOTONIC));
    if (!charged) return;
    windowUsed_ += clockSeconds(CLOCK_THREAD_CPUTIME_ID) - entryCpuSeconds_ + entrySleepMs_ / 1000.0;
    if (windowUsed_ > timeLimit_ && !stopped()) {
        ZULOG("JS ERROR(jsc): script used more than %.1f s of run time in one second and was stopped", timeLimit_);
        stop(kStoppedTime);
    }
}

int ZUJavaScript_Core::chargeSleep(int ms) {
    const int allowed = std::clamp(kMaxSleepPerEntryMs - entrySleepMs_, 0, ms);
    if (allowed < ms && !sleepCutLogged_) {
        ZULOG("js sleep: pauses past %d ms in one call into the script are skipped", kMaxSleepPerEntryMs);
        sleepCutLogged_ = true;
    }
    entrySleepMs_ += allowed;
    return allowed;
}

int ZUJavaScript::grantSleepMs(int requestedMs) {
    if (requestedMs <= 0) return 0;
    const int ms = std::min(requestedMs, kMaxSleepMs);
    return enteredEngine ? enteredEngine->chargeSleep(ms) : ms;
}

ZUJavaScript_Core::ZUJavaScript_Core(const char* source) : timeLimit_(timeLimitSeconds.load()) {
    if (!source || !*source) return;
    context_ = JSGlobalContextCreate(nullptr);
    limitTime();
    if (!guardMemory()) {
        JSGlobalContextRelease(context_);
        context_ = nullptr;
        return;
    }
    JSValueRef exception = nullptr;
    JSString script(source);
    enter();
    JSValueRef value = JSEvaluateScript(context_, script.get(), nullptr, nullptr, 0, &exception);
    leave(false);
    logException(context_, exception, "compiling");
    if (!value || exception || stopped()) {
        JSGlobalContextRelease(context_);
        context_ = nullptr;
        return;
    }
    JSString addressText(opaqueEngineName().c_str()), propertyName("thisPointerParent");
    exception = nullptr;
    JSObjectSetProperty(context_, JSContextGetGlobalObject(context_), propertyName.get(),
                        JSValueMakeString(context_, addressText.get()),
                        kJSPropertyAttributeReadOnly | kJSPropertyAttributeDontDelete, &exception);
    if (exception) {
        ZULOG("JSC error: cannot set global property (function)");
        JSGlobalContextRelease(context_);
        context_ = nullptr;
        return;
    }
    static const JSClassRef batchClass = makeFunctionClass("Batch", &ZUJavaScript_Core::enterBatch);
    batchFunction_ = JSObjectMake(context_, batchClass, this);
    JSValueProtect(context_, batchFunction_);
    ok_ = true;
}

ZUJavaScript_Core::~ZUJavaScript_Core() {
    for (auto& entry : propertyNames_)
        JSStringRelease(entry.second);
    if (scratchName_) JSStringRelease(scratchName_);
    if (batchFunction_) JSValueUnprotect(context_, batchFunction_);
    if (context_) JSGlobalContextRelease(context_);
}

void ZUJavaScript_Core::runBatch(void (*work)(void*), void* data) {
    if (!work) return;
    if (!ok_ || batchDepth_ > 0) {
        work(data);
        return;
    }
    // A stopped script is left out, not the batch's other work.
    if (!enter()) {
        work(data);
        return;
    }
    const Batch batch{work, data};
    batch_ = &batch;
    ++batchDepth_;
    JSValueRef exception = nullptr;
    JSObjectCallAsFunction(context_, batchFunction_, nullptr, 0, nullptr, &exception);
    --batchDepth_;
    batch_ = nullptr;
    leave();
    logException(context_, exception, "running");
}

JSValueRef ZUJavaScript_Core::enterBatch(JSContextRef ctx, JSObjectRef function, JSObjectRef, size_t,
                                         const JSValueRef[], JSValueRef*) {
    auto* engine = static_cast<ZUJavaScript_Core*>(JSObjectGetPrivate(function));
    if (engine && engine->batch_) engine->batch_->work(engine->batch_->data);
    return JSValueMakeUndefined(ctx);
}

JSStringRef ZUJavaScript_Core::propertyName(const char* name) {
    for (auto& entry : propertyNames_)
        if (entry.first == name) return entry.second;
    // Events are a handful of fixed names; past the bound a name is looked up afresh.
    if (propertyNames_.size() >= kCachedNames) {
        if (scratchName_) JSStringRelease(scratchName_);
        scratchName_ = JSStringCreateWithUTF8CString(name);
        return scratchName_;
    }
    propertyNames_.emplace_back(name, JSStringCreateWithUTF8CString(name));
    return propertyNames_.back().second;
}

bool ZUJavaScript_Core::defineFunction(const char* name, int, TJSHostFunction hostFunction, void* userData) {
    if (!ok_ || !name || !*name || !hostFunction) return false;
    static const JSClassRef hostClass = makeFunctionClass("HostFunction", &ZUJavaScript_Core::dispatch);
    HostEntry& entry = functions_[name];
    JSObjectRef function = JSObjectMake(context_, hostClass, &entry);
    JSString funcNameProperty("funcName"), functionName(name);
    JSValueRef exception = nullptr;
    JSObjectSetProperty(context_, function, funcNameProperty.get(), JSValueMakeString(context_, functionName.get()),
                        kJSPropertyAttributeReadOnly | kJSPropertyAttributeDontDelete, &exception);
    if (exception) {
        ZULOG("JSC error: cannot set function property string value (funcName)");
        return false;
    }
    JSObjectSetProperty(context_, JSContextGetGlobalObject(context_), functionName.get(), function,
                        kJSPropertyAttributeNone, &exception);
    if (exception) {
        ZULOG("JSC error: cannot set global property (function)");
        return false;
    }
    entry = HostEntry{hostFunction, userData};
    return true;
}

bool ZUJavaScript_Core::testFunctionExists(const char* name) {
    if (!ok_ || !name) return false;
    JSString property(name);
    JSValueRef value = JSObjectGetProperty(context_, JSContextGetGlobalObject(context_), property.get(), nullptr);
    if (!value || !JSValueIsObject(context_, value)) return false;
    JSObjectRef object = JSValueToObject(context_, value, nullptr);
    return object && JSObjectIsFunction(context_, object);
}

JSValueRef ZUJavaScript_Core::call(const char* name, int argumentCount, const TJSParam* arguments,
                                   bool mustBeFunction) {
    if (!ok_ || !name || stopped()) return nullptr;
    JSObjectRef global = JSContextGetGlobalObject(context_);
    JSValueRef value = JSObjectGetProperty(context_, global, propertyName(name), nullptr);
    if (!value || !JSValueIsObject(context_, value)) return nullptr;
    JSObjectRef function = JSValueToObject(context_, value, nullptr);
    if (!function || (mustBeFunction && !JSObjectIsFunction(context_, function))) return nullptr;
    JSValueRef result = nullptr;
    JSValueRef exception = nullptr;
    if (!enter()) return nullptr;
    if (argumentCount <= kStackArguments) {
        // Values in a local array are found by the collector's scan of this thread's stack:
        // no protection needed, which saves most of an event's cost.
        JSValueRef values[kStackArguments];
        const int count = arguments ? std::max(argumentCount, 0) : 0;
        for (int i = 0; i < count; ++i)
            values[i] = toValue(context_, arguments[i]);
        result = JSObjectCallAsFunction(context_, function, global, size_t(count), values, &exception);
    } else {
        ProtectedValues values(context_);
        for (int i = 0; arguments && i < argumentCount; ++i)
            values.add(toValue(context_, arguments[i]));
        result = JSObjectCallAsFunction(context_, function, global, values.size(), values.data(), &exception);
    }
    leave();
    if (exception) {
        logException(context_, exception, "running");
        return nullptr;
    }
    return result;
}

bool ZUJavaScript_Core::callFunction(const char* name, int argumentCount, const TJSParam* arguments,
                                     bool mustBeFunction) {
    return call(name, argumentCount, arguments, mustBeFunction) != nullptr;
}

bool ZUJavaScript_Core::callFunctionGetResultAsInt(const char* name, int argumentCount, const TJSParam* arguments,
                                                   int& result, int defaultValue, bool mustBeFunction) {
    result = defaultValue;
    JSValueRef value = call(name, argumentCount, arguments, mustBeFunction);
    if (!value) return false;
    bool converted = false;
    if (JSValueIsNumber(context_, value)) {
        JSValueRef exception = nullptr;
        const double number = JSValueToNumber(context_, value, &exception);
        if (!exception && !std::isnan(number)) {
            result = clampToInt(std::trunc(number));
            converted = true;
        }
    }
    return converted;
}

bool ZUJavaScript_Core::callFunctionGetResultAsString(const char* name, int argumentCount, const TJSParam* arguments,
                                                      char* result, const char* defaultText, bool mustBeFunction) {
    JSValueRef value = call(name, argumentCount, arguments, mustBeFunction);
    std::string text;
    bool isString = false;
    if (value) {
        if (JSValueIsString(context_, value)) {
            text = valueText(context_, value, kResultTextSize - 1);
            isString = true;
        }
    }
    if (!isString) {
        const char* fallback = defaultText ? defaultText : "";
        size_t length = std::strlen(fallback);
        if (length > kResultTextSize - 1) length = kResultTextSize - 1;
        text.assign(fallback, length);
    }
    if (result) std::memcpy(result, text.c_str(), text.size() + 1);
    return isString;
}

JSValueRef ZUJavaScript_Core::dispatch(JSContextRef ctx, JSObjectRef function, JSObjectRef, size_t argumentCount,
                                       const JSValueRef arguments[], JSValueRef*) {
    const auto* entry = static_cast<const HostEntry*>(JSObjectGetPrivate(function));
    if (!entry || !entry->function) return JSValueMakeUndefined(ctx);
    const int count = argumentCount > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(argumentCount);
    TJSParam* params = allocParams(count);
    Conversion conversion;
    for (int i = 0; i < count; ++i)
        toParam(ctx, arguments[i], params[i], conversion);
    TJSParam result;
    const bool hasResult = entry->function(count, params, &result, entry->userData);
    freeParams(params, count);
    JSValueRef value = hasResult ? toValue(ctx, result) : JSValueMakeUndefined(ctx);
    freeParamArrays(result);
    return value;
}
