#pragma once
// The text type of the whole program: file paths, names, tags, messages.
// Holds UTF-16 code units; lengths and positions count code units. Every edit
// replaces the text. No lock: one object belongs to one thread at a time.
// Comparison and case rules follow the user's locale (ICU collation).

#include <concepts>
#include <cstddef>
#include <string>
#include <type_traits>

class wxString;

class ZUString {
public:
    ZUString();
    ZUString(const char* utf8);
    ZUString(const wchar_t* utf32);
    ZUString(const wxString& text);
    explicit ZUString(std::u16string units);
    ZUString(const ZUString& other);
    ZUString(const ZUString* other);
    ZUString(ZUString&& other) noexcept;
    ~ZUString();

    ZUString& operator=(const ZUString& other);
    ZUString& operator=(ZUString&& other) noexcept;

    // False only for text built from invalid UTF-8 or moved from.
    bool hasContent() const { return hasContent_; }

    // A name or path as the file system gives it. Bytes that are no UTF-8 are kept each as one
    // unit U+DC80..U+DCFF (a lone surrogate, which no UTF-8 text gives), so that toFileSystem
    // gives the same bytes back; valid UTF-8 reads as the constructor reads it.
    static ZUString fromFileSystem(const char* bytes);
    // The bytes for the system: the kept bytes as they were, everything else UTF-8.
    std::string toFileSystem() const;
    // Whether the text holds bytes kept from a name that is no UTF-8.
    bool hasKeptBytes() const;
    // A name's bytes in printable ASCII (every other byte as %XX), for a UTF-8 file that must
    // give the name back exactly; fromEscapedFileSystem reads it back ("%" without two hex
    // digits stands for itself; the bytes end at a zero byte, which no name holds).
    std::string toEscapedFileSystem() const;
    static ZUString fromEscapedFileSystem(const char* text);

    // UTF-8 for showing and storing: a kept byte (any lone surrogate) becomes U+FFFD.
    bool toUTF8(char* out, int size) const;
    std::string toStdString() const;
    wxString toWx() const;
    int toInt() const;
    double toDouble() const;
    int len() const { return static_cast<int>(text_.size()); }
    bool isEmpty() const { return text_.empty(); }
    const std::u16string& units() const { return text_; }

    ZUString operator+(const ZUString& other) const;
    ZUString& operator+=(const ZUString& other);
    ZUString& append(const ZUString& other);
    void makeLowercase();
    void trim();
    void truncate(int n);
    ZUString substr(int pos, int len) const;
    ZUString left(int n) const { return substr(0, n); }
    ZUString right(int n) const { return substr(len() - n, n); }

    int cmp(const ZUString& other) const;
    int icmp(const ZUString& other) const;
    // Bytes that order as cmp (or icmp with ignoreCase) does when compared with memcmp:
    // sorting many texts by their keys is much faster than comparing them pairwise.
    std::string collationKey(bool ignoreCase) const;
    bool contains(const ZUString& s) const;
    bool containsNoCase(const ZUString& s) const;
    // Position of the first literal occurrence (-1 when none); length is s.len().
    int find(const ZUString& s, int* foundLength = nullptr) const;
    bool endsWith(const ZUString& s) const;
    bool endsWithNoCase(const ZUString& s) const;
    bool hasSeparatorAtEnd() const;
    bool hasSpaceAtEnd() const;

    // printf-style formatting where every %s and %S takes a ZUString argument.
    // Arguments must be numbers, pointers or ZUString: anything else does not compile.
    template <typename... Args>
    void printf(const ZUString& format, const Args&... args);

    ZUString getExt() const;
    ZUString getName() const;
    ZUString getPath() const;
    ZUString getPathAndName() const;
    ZUString getNameAndExt() const;
    void appendSeparatorIfNeeded();
    void removeFirstSeparatorIfNeeded();
    void removeLastSeparatorIfNeeded();

    bool operator==(const ZUString& other) const { return text_ == other.text_; }

    // The collation locale (an ICU or POSIX locale name); null or "" means the user's
    // locale from the environment. A POSIX/C environment collates as the root locale.
    static void setCollationLocale(const char* locale);

    struct FormatArg {
        enum class Kind { Signed, Unsigned, Real, Pointer, String } kind;
        long long i = 0;
        unsigned long long u = 0;
        double d = 0;
        const void* p = nullptr;
        const ZUString* s = nullptr;
    };

private:
    void formatArgs(const ZUString& format, const FormatArg* args, std::size_t count);

    template <typename T>
    static FormatArg makeArg(const T& value);

    std::u16string text_;
    bool hasContent_ = true;
};

template <typename T>
ZUString::FormatArg ZUString::makeArg(const T& value) {
    using U = std::remove_cvref_t<T>;
    static_assert(!std::is_same_v<std::decay_t<T>, char*> && !std::is_same_v<std::decay_t<T>, const char*>,
                  "%s takes ZUString objects, not C strings");
    static_assert(std::is_arithmetic_v<U> || std::is_enum_v<U> || std::is_pointer_v<U> || std::is_same_v<U, ZUString> ||
                      std::is_same_v<U, std::nullptr_t>,
                  "ZUString::printf takes numbers, pointers and ZUString only");
    FormatArg arg{};
    if constexpr (std::is_same_v<U, ZUString>) {
        arg.kind = FormatArg::Kind::String;
        arg.s = &value;
    } else if constexpr (std::is_floating_point_v<U>) {
        arg.kind = FormatArg::Kind::Real;
        arg.d = static_cast<double>(value);
    } else if constexpr (std::is_enum_v<U>) {
        arg.kind = FormatArg::Kind::Signed;
        arg.i = static_cast<long long>(value);
    } else if constexpr (std::is_pointer_v<U> || std::is_same_v<U, std::nullptr_t>) {
        arg.kind = FormatArg::Kind::Pointer;
        arg.p = static_cast<const void*>(value);
    } else if constexpr (std::is_signed_v<U>) {
        arg.kind = FormatArg::Kind::Signed;
        arg.i = static_cast<long long>(value);
    } else {
        arg.kind = FormatArg::Kind::Unsigned;
        arg.u = static_cast<unsigned long long>(value);
    }
    return arg;
}

template <typename... Args>
void ZUString::printf(const ZUString& format, const Args&... args) {
    if constexpr (sizeof...(Args) == 0) {
        formatArgs(format, nullptr, 0);
    } else {
        const FormatArg packed[] = {makeArg(args)...};
        formatArgs(format, packed, sizeof...(Args));
    }
}
