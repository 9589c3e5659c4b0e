// SPDX-License-Identifier: Apache-2.0
#include "PalavoxAPIClient/APIModels.h"

#include "PalavoxAPIClient/Feature.h"
#include "PalavoxAPIClient/SocketLocation.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <sys/mman.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <type_traits>

namespace PalavoxAPI {

namespace {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// ---------------------------------------------------------------------------------------------
// Decoding. Each reader takes the value and its path inside the reply ("segments[1].text"), so
// that a failure can say exactly where it happened.

std::string location(const std::string& path) { return path.empty() ? "at the top level" : "at \"" + path + "\""; }

std::string describeFound(const json& value) {
    if (value.is_number()) return "number " + value.dump();
    return value.type_name();
}

[[noreturn]] void typeMismatch(const json& value, const std::string& path, const std::string& expected) {
    throw DecodingError("type mismatch " + location(path) + ": expected " + expected + ", found " +
                        describeFound(value));
}

std::string childPath(const std::string& path, const char* key) { return path.empty() ? key : path + "." + key; }

std::string elementPath(const std::string& path, std::size_t index) { return path + "[" + std::to_string(index) + "]"; }

void read(const json& value, const std::string& path, std::string& out);
void read(const json& value, const std::string& path, bool& out);
void read(const json& value, const std::string& path, std::int64_t& out);
void read(const json& value, const std::string& path, double& out);
template <typename T>
void read(const json& value, const std::string& path, std::vector<T>& out);
template <WireRecord Record>
void read(const json& value, const std::string& path, Record& out);

void read(const json& value, const std::string& path, std::string& out) {
    if (!value.is_string()) typeMismatch(value, path, "string");
    out = value.get_ref<const std::string&>();
}

void read(const json& value, const std::string& path, bool& out) {
    if (!value.is_boolean()) typeMismatch(value, path, "boolean");
    out = value.get<bool>();
}

void read(const json& value, const std::string& path, std::int64_t& out) {
    const WholeNumber number = wholeNumber(value);
    switch (number.fit) {
        case WholeNumberFit::fits: out = number.value; return;
        case WholeNumberFit::outOfRange: typeMismatch(value, path, "integer within the signed 64-bit range");
        case WholeNumberFit::notWhole: typeMismatch(value, path, "integer");
    }
}

void read(const json& value, const std::string& path, double& out) {
    if (!value.is_number()) typeMismatch(value, path, "number");
    out = value.get<double>();
}

template <typename T>
void read(const json& value, const std::string& path, std::vector<T>& out) {
    if (!value.is_array()) typeMismatch(value, path, "array");
    out.clear();
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        T element{};
        read(value[i], elementPath(path, i), element);
        out.push_back(std::move(element));
    }
}

// The fields of one JSON object.
class Fields {
  public:
    Fields(const json& value, const std::string& path) : object_(value), path_(path) {
        if (!value.is_object()) typeMismatch(value, path, "object");
    }

    template <typename T>
    void required(const char* key, T& out) {
        std::string path = childPath(path_, key);
        auto it = object_.find(key);
        if (it == object_.end()) throw DecodingError("missing required key " + location(path));
        if (it->is_null()) throw DecodingError("null value for required key " + location(path));
        read(*it, path, out);
    }

    template <typename T>
    void optional(const char* key, std::optional<T>& out) {
        auto it = object_.find(key);
        if (it == object_.end() || it->is_null()) {
            out.reset();
            return;
        }
        T value{};
        read(*it, childPath(path_, key), value);
        out = std::move(value);
    }

    template <typename T>
    void take(const char* key, T& out) {
        required(key, out);
    }

    template <typename T>
    void take(const char* key, std::optional<T>& out) {
        optional(key, out);
    }

  private:
    const json& object_;
    const std::string& path_;
};

// A record: each entry of its field table in order, so the first bad key is the one reported.
template <WireRecord Record>
void read(const json& value, const std::string& path, Record& out) {
    Fields f(value, path);
    std::apply([&](const auto&... entry) { (f.take(entry.key, out.*entry.member), ...); }, Record::wireFields());
}

// ---------------------------------------------------------------------------------------------
// Decoding straight from the text. The reader takes a text only when the tree decoder would give
// the very same record: the JSON grammar, UTF-8 and escapes exactly as nlohmann's parser reads
// them, numbers classified as it classifies them, each key's rules as above. Whatever else it
// meets (malformed text, a value that does not fit, a known key twice, which the tree would take
// the last of) abandons the reading with Unfit, and the tree decoder gives the answer instead, so
// every error keeps its one wording.

struct Unfit {};

// Pages of a buffer the reader has read past, given back to the system as it goes. What is given
// back reads as zeros afterwards; the buffer itself stays allocated until its owner frees it.
class PageRelease {
  public:
    PageRelease(const char* begin, const char* end)
        : done_(roundUp(reinterpret_cast<std::uintptr_t>(begin))), end_(reinterpret_cast<std::uintptr_t>(end)) {}

    // Everything before `position` has been read for the last time.
    void before(const char* position) {
        const auto at = reinterpret_cast<std::uintptr_t>(position);
        if (at < done_ + step) return;
        const std::uintptr_t to = std::min(at, end_) & ~(pageSize - 1);
        if (to > done_) {
            (void)::madvise(reinterpret_cast<void*>(done_), to - done_, MADV_DONTNEED);
            done_ = to;
        }
    }

  private:
    static constexpr std::uintptr_t pageSize = 4096;
    // Few calls: one per this much text read.
    static constexpr std::uintptr_t step = 1024 * 1024;
    static std::uintptr_t roundUp(std::uintptr_t at) { return (at + pageSize - 1) & ~(pageSize - 1); }

    std::uintptr_t done_;
    std::uintptr_t end_;
};

// Memory a list is about to fill whole: a large one is backed by huge pages where the system
// offers them, and the rest mapped in one call rather than faulted in page by page as it fills.
void prepareToFill(void* data, std::size_t bytes) {
    constexpr std::uintptr_t pageSize = 4096;
    constexpr std::uintptr_t hugePage = 2 * 1024 * 1024;
    if (bytes < 4 * hugePage) return;
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t end = start + bytes;
    const std::uintptr_t first = (start + hugePage - 1) & ~(hugePage - 1);
    const std::uintptr_t last = end & ~(hugePage - 1);
    (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#ifdef MADV_POPULATE_WRITE
    // Whole pages only, all inside the list's memory; failures (older kernels) change nothing.
    const std::uintptr_t headStart = (start + pageSize - 1) & ~(pageSize - 1);
    const std::uintptr_t tailEnd = end & ~(pageSize - 1);
    if (tailEnd > headStart) {
        (void)::madvise(reinterpret_cast<void*>(headStart), tailEnd - headStart, MADV_POPULATE_WRITE);
    }
#endif
}

// A number as nlohmann's parser keeps it: a token without fraction or exponent is a signed integer
// when negative and an unsigned one otherwise; any other token is a double. (Integer tokens beyond
// 64 bits, and doubles out of range, which it keeps as doubles, are left to the tree.)
struct ParsedNumber {
    enum class Kind { integer, unsignedInteger, floating } kind = Kind::integer;
    std::int64_t integer = 0;
    std::uint64_t unsignedInteger = 0;
    double floating = 0;
};

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

// The fields of a record whose key must be present, one bit each in field-table order.
template <WireRecord Record>
constexpr std::uint32_t requiredFields() {
    std::uint32_t mask = 0;
    std::uint32_t bit = 1;
    std::apply(
        [&](const auto&... entry) {
            ((mask |= IsOptional<std::remove_cvref_t<decltype(std::declval<Record&>().*entry.member)>>::value ? 0 : bit,
              bit <<= 1),
             ...);
        },
        Record::wireFields());
    return mask;
}

// One reading of a text. A checking reading stores nothing and counts the elements of every list it
// reads, in the order the lists begin; a storing reading given those counts reserves each list
// once, at its final size.
enum class Reading { check, store };

template <Reading mode>
class TextReader {
  public:
    static constexpr bool storing = mode == Reading::store;

    // Given the counts of a checking reading of the same text, the text is known to fit and is
    // not validated again.
    TextReader(std::string_view text, std::vector<std::size_t>& counts, PageRelease* release)
        : p_(text.data()),
          end_(text.data() + text.size()),
          counts_(counts),
          release_(release),
          trusted_(storing && !counts.empty()) {}

    template <typename Value>
    void whole(Value& out) {
        read(out);
        skipWhitespace();
        if (p_ != end_) throw Unfit{};
    }

    // The value under `key` of the top-level object; other keys are read past.
    template <typename Member>
    void member(const char* key, Member& out) {
        bool seen = false;
        object([&](std::string_view name) {
            if (name != key) return false;
            if (seen || isNull()) throw Unfit{};
            seen = true;
            read(out);
            return true;
        });
        if (!seen) throw Unfit{};
        skipWhitespace();
        if (p_ != end_) throw Unfit{};
    }

    void read(std::string& out) {
        if (next() != '"') throw Unfit{};
        if constexpr (storing) {
            stringInto(out);
        } else {
            skipString();
        }
    }

    void read(bool& out) {
        const char c = next();
        if (c == 't') {
            literal("true");
            out = true;
        } else if (c == 'f') {
            literal("false");
            out = false;
        } else {
            throw Unfit{};
        }
    }

    void read(std::int64_t& out) {
        const ParsedNumber n = number();
        switch (n.kind) {
            case ParsedNumber::Kind::integer: out = n.integer; return;
            case ParsedNumber::Kind::unsignedInteger:
                if (n.unsignedInteger > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                    throw Unfit{};
                }
                out = static_cast<std::int64_t>(n.unsignedInteger);
                return;
            case ParsedNumber::Kind::floating: {
                constexpr double bound = 9223372036854775808.0;
                if (!std::isfinite(n.floating) || std::trunc(n.floating) != n.floating || n.floating < -bound ||
                    n.floating >= bound) {
                    throw Unfit{};
                }
                out = static_cast<std::int64_t>(n.floating);
                return;
            }
        }
    }

    void read(double& out) {
        const ParsedNumber n = number();
        switch (n.kind) {
            case ParsedNumber::Kind::integer: out = static_cast<double>(n.integer); return;
            case ParsedNumber::Kind::unsignedInteger: out = static_cast<double>(n.unsignedInteger); return;
            case ParsedNumber::Kind::floating: out = n.floating; return;
        }
    }

    template <typename T>
    void read(std::vector<T>& out) {
        if (next() != '[') throw Unfit{};
        ++p_;
        std::size_t slot = 0;
        if constexpr (storing) {
            out.clear();
            if (!counts_.empty()) {
                out.reserve(counts_.at(nextCount_++));
                prepareToFill(out.data(), out.capacity() * sizeof(T));
            }
        } else {
            slot = counts_.size();
            counts_.push_back(0);
        }
        std::size_t count = 0;
        if (next() == ']') {
            ++p_;
        } else {
            [[maybe_unused]] std::conditional_t<storing, char, T> scratch{};
            for (;;) {
                if constexpr (storing) {
                    read(out.emplace_back());
                } else {
                    read(scratch);
                }
                ++count;
                if (release_ != nullptr) release_->before(p_);
                if (!separator(']')) break;
            }
        }
        if constexpr (!storing) counts_[slot] = count;
    }

    template <WireRecord Record>
    void read(Record& out) {
        constexpr auto fields = Record::wireFields();
        static_assert(std::tuple_size_v<decltype(fields)> <= 32);
        std::uint32_t seen = 0;
        object([&](std::string_view name) {
            std::uint32_t bit = 1;
            bool matched = false;
            std::apply([&](const auto&... entry) { ((matched = matched || take(name, entry, out, seen, bit)), ...); },
                       fields);
            return matched;
        });
        if ((requiredFields<Record>() & ~seen) != 0) throw Unfit{};
    }

  private:
    // The field `entry` when `name` is its key (bit is the field's; it moves on to the next one's).
    template <typename Entry, typename Record>
    bool take(std::string_view name, const Entry& entry, Record& out, std::uint32_t& seen, std::uint32_t& bit) {
        const std::uint32_t mine = bit;
        bit <<= 1;
        if (!isKey(name, entry.key)) return false;
        if ((seen & mine) != 0) throw Unfit{};
        seen |= mine;
        field(out.*entry.member);
        return true;
    }

    // name == key, without measuring the key first.
    static bool isKey(std::string_view name, const char* key) {
        for (const char c : name) {
            if (*key == '\0' || *key != c) return false;
            ++key;
        }
        return *key == '\0';
    }

    template <typename T>
    void field(T& out) {
        if (isNull()) throw Unfit{};
        read(out);
    }

    template <typename T>
    void field(std::optional<T>& out) {
        if (isNull()) {
            literal("null");
            out.reset();
            return;
        }
        T value{};
        read(value);
        if constexpr (storing) out = std::move(value);
    }

    // An object: onKey(name) reads the value of a key it knows and says so; other values are read
    // past.
    template <typename OnKey>
    void object(OnKey onKey) {
        if (next() != '{') throw Unfit{};
        ++p_;
        if (next() == '}') {
            ++p_;
            return;
        }
        for (;;) {
            if (next() != '"') throw Unfit{};
            const std::string_view name = string(key_);
            if (next() != ':') throw Unfit{};
            ++p_;
            if (!onKey(name)) skipValue(0);
            if (!separator('}')) return;
        }
    }

    // After a member or element: true at a comma, false at the closing bracket.
    bool separator(char closing) {
        const char c = next();
        ++p_;
        if (c == ',') return true;
        if (c == closing) return false;
        throw Unfit{};
    }

    void skipValue(std::size_t depth) {
        // Deeper than any reply goes; the tree takes it from here.
        if (depth > 256) throw Unfit{};
        const char c = next();
        switch (c) {
            case '"': skipString(); return;
            case '{':
                object([&](std::string_view) {
                    skipValue(depth + 1);
                    return true;
                });
                return;
            case '[':
                ++p_;
                if (next() == ']') {
                    ++p_;
                    return;
                }
                do {
                    skipValue(depth + 1);
                } while (separator(']'));
                return;
            case 't': literal("true"); return;
            case 'f': literal("false"); return;
            case 'n': literal("null"); return;
            default: (void)number(); return;
        }
    }

    static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
    static bool isDigit(char c) { return c >= '0' && c <= '9'; }

    void skipWhitespace() {
        while (p_ != end_ && isSpace(*p_)) ++p_;
    }

    // The next character that is not white space, not consumed.
    char next() {
        skipWhitespace();
        if (p_ == end_) throw Unfit{};
        return *p_;
    }

    bool isNull() { return next() == 'n'; }

    void literal(std::string_view word) {
        if (static_cast<std::size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0) {
            throw Unfit{};
        }
        p_ += word.size();
    }

    ParsedNumber number() {
        const char* start = p_;
        if (p_ != end_ && *p_ == '-') ++p_;
        if (p_ == end_) throw Unfit{};
        if (*p_ == '0') {
            ++p_;
        } else if (isDigit(*p_)) {
            while (p_ != end_ && isDigit(*p_)) ++p_;
        } else {
            throw Unfit{};
        }
        bool integral = true;
        if (p_ != end_ && *p_ == '.') {
            integral = false;
            ++p_;
            if (p_ == end_ || !isDigit(*p_)) throw Unfit{};
            while (p_ != end_ && isDigit(*p_)) ++p_;
        }
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            integral = false;
            ++p_;
            if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            if (p_ == end_ || !isDigit(*p_)) throw Unfit{};
            while (p_ != end_ && isDigit(*p_)) ++p_;
        }
        ParsedNumber n;
        std::from_chars_result result{};
        if (!integral) {
            n.kind = ParsedNumber::Kind::floating;
            result = std::from_chars(start, p_, n.floating);
        } else if (*start == '-') {
            n.kind = ParsedNumber::Kind::integer;
            result = std::from_chars(start, p_, n.integer);
        } else {
            n.kind = ParsedNumber::Kind::unsignedInteger;
            result = std::from_chars(start, p_, n.unsignedInteger);
        }
        if (result.ec != std::errc() || result.ptr != p_) throw Unfit{};
        return n;
    }

    // Moves over characters that stand for themselves in a string: not the quote, the backslash or
    // a control character, and only well-formed UTF-8. Stops at the first other byte or the end.
    void plainRun() {
        if (trusted_) return trustedPlainRun();
        for (;;) {
#ifdef __SSE2__
            // Sixteen at a time while none of them needs a look: as signed bytes, everything from
            // 0x80 up is negative, so one comparison finds both control characters and non-ASCII.
            while (end_ - p_ >= 16) {
                const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p_));
                const __m128i special =
                    _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')),
                                              _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'))),
                                 _mm_cmplt_epi8(bytes, _mm_set1_epi8(0x20)));
                const int mask = _mm_movemask_epi8(special);
                if (mask != 0) {
                    p_ += __builtin_ctz(static_cast<unsigned>(mask));
                    break;
                }
                p_ += 16;
            }
#else
            // Eight ASCII characters at a time while none of them needs a look.
            constexpr std::uint64_t ones = 0x0101010101010101;
            constexpr std::uint64_t highs = 0x8080808080808080;
            const auto hasZero = [](std::uint64_t x) { return (x - ones) & ~x & highs; };
            while (end_ - p_ >= 8) {
                std::uint64_t word;
                std::memcpy(&word, p_, 8);
                const std::uint64_t special = (word & highs) | hasZero(word ^ (ones * '"')) |
                                              hasZero(word ^ (ones * '\\')) | ((word - ones * 0x20) & ~word & highs);
                if (special != 0) break;
                p_ += 8;
            }
#endif
            if (p_ == end_) return;
            const auto c = static_cast<unsigned char>(*p_);
            if (c < 0x80) {
                if (c == '"' || c == '\\' || c < 0x20) return;
                ++p_;
                continue;
            }
            const std::size_t length = wellFormedLength(c);
            if (length == 0) return;
            p_ += length;
        }
    }

    // plainRun over a text a checking reading has taken whole: only the quote and the backslash
    // end a run there.
    void trustedPlainRun() {
#ifdef __SSE2__
        while (end_ - p_ >= 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p_));
            const int mask = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')),
                                                            _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'))));
            if (mask != 0) {
                p_ += __builtin_ctz(static_cast<unsigned>(mask));
                return;
            }
            p_ += 16;
        }
#endif
        while (p_ != end_ && *p_ != '"' && *p_ != '\\') ++p_;
    }

    // The length of the well-formed UTF-8 sequence at p_, which begins with `lead`; 0 when there is
    // none (the table of Unicode's well-formed byte sequences, as nlohmann's parser applies it).
    std::size_t wellFormedLength(unsigned char lead) const {
        const auto at = [this](std::size_t i) { return static_cast<unsigned char>(p_[i]); };
        const auto in = [](unsigned char b, unsigned char low, unsigned char high) { return b >= low && b <= high; };
        const auto available = static_cast<std::size_t>(end_ - p_);
        unsigned char secondLow = 0x80;
        unsigned char secondHigh = 0xBF;
        std::size_t length = 0;
        if (in(lead, 0xC2, 0xDF)) {
            length = 2;
        } else if (lead == 0xE0) {
            length = 3;
            secondLow = 0xA0;
        } else if (in(lead, 0xE1, 0xEC) || lead == 0xEE || lead == 0xEF) {
            length = 3;
        } else if (lead == 0xED) {
            length = 3;
            secondHigh = 0x9F;
        } else if (lead == 0xF0) {
            length = 4;
            secondLow = 0x90;
        } else if (in(lead, 0xF1, 0xF3)) {
            length = 4;
        } else if (lead == 0xF4) {
            length = 4;
            secondHigh = 0x8F;
        } else {
            return 0;
        }
        if (available < length || !in(at(1), secondLow, secondHigh)) return 0;
        for (std::size_t i = 2; i < length; ++i)
            if (!in(at(i), 0x80, 0xBF)) return 0;
        return length;
    }

    // A string whose opening quote is at p_: a view of the text when it holds no escape, else its
    // characters decoded into `decoded`.
    std::string_view string(std::string& decoded) {
        ++p_;
        const char* start = p_;
        plainRun();
        if (p_ == end_) throw Unfit{};
        if (*p_ == '"') {
            ++p_;
            return {start, static_cast<std::size_t>(p_ - 1 - start)};
        }
        decoded.assign(start, p_);
        escapedRest(decoded);
        return decoded;
    }

    // A string whose opening quote is at p_, checked as string() checks it and kept nowhere.
    void skipString() {
        ++p_;
        for (;;) {
            plainRun();
            if (p_ == end_) throw Unfit{};
            if (*p_ == '"') {
                ++p_;
                return;
            }
            if (*p_ != '\\') throw Unfit{};
            ++p_;
            if (p_ == end_) throw Unfit{};
            switch (*p_++) {
                case '"':
                case '\\':
                case '/':
                case 'b':
                case 'f':
                case 'n':
                case 'r':
                case 't': break;
                case 'u': (void)escapedCodePoint(); break;
                default: throw Unfit{};
            }
        }
    }

    // A string value into `out`, copied once from the text when it holds no escape.
    void stringInto(std::string& out) {
        ++p_;
        const char* start = p_;
        plainRun();
        if (p_ == end_) throw Unfit{};
        if (*p_ == '"') {
            out.assign(start, p_);
            ++p_;
            return;
        }
        // Decoded, the text is no longer than as written: room for it once, not grown on the way.
        out.clear();
        out.reserve(static_cast<std::size_t>(writtenEnd() - start));
        out.append(start, p_);
        escapedRest(out);
    }

    // Where the string p_ is inside ends, before its closing quote (end_ when it has none).
    const char* writtenEnd() const {
        const char* at = p_;
        while (at < end_ && *at != '"') at += *at == '\\' ? 2 : 1;
        return std::min(at, end_);
    }

    // From a byte that ended a plain run inside a string to the closing quote, appending to `out`.
    void escapedRest(std::string& out) {
        for (;;) {
            if (p_ == end_ || *p_ != '\\') throw Unfit{};
            ++p_;
            if (p_ == end_) throw Unfit{};
            switch (*p_++) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': appendCodePoint(out, escapedCodePoint()); break;
                default: throw Unfit{};
            }
            const char* run = p_;
            plainRun();
            out.append(run, p_);
            if (p_ == end_) throw Unfit{};
            if (*p_ == '"') {
                ++p_;
                return;
            }
        }
    }

    std::uint32_t hexQuad() {
        if (end_ - p_ < 4) throw Unfit{};
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = *p_++;
            std::uint32_t digit = 0;
            if (c >= '0' && c <= '9') {
                digit = static_cast<std::uint32_t>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                digit = static_cast<std::uint32_t>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                digit = static_cast<std::uint32_t>(c - 'A' + 10);
            } else {
                throw Unfit{};
            }
            value = value * 16 + digit;
        }
        return value;
    }

    // After "\u": one code point; a surrogate only as the high half of a pair.
    std::uint32_t escapedCodePoint() {
        const std::uint32_t first = hexQuad();
        if (first >= 0xDC00 && first <= 0xDFFF) throw Unfit{};
        if (first < 0xD800 || first > 0xDBFF) return first;
        if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') throw Unfit{};
        p_ += 2;
        const std::uint32_t second = hexQuad();
        if (second < 0xDC00 || second > 0xDFFF) throw Unfit{};
        return 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00);
    }

    static void appendCodePoint(std::string& out, std::uint32_t cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    const char* p_;
    const char* end_;
    std::vector<std::size_t>& counts_;
    std::size_t nextCount_ = 0;
    PageRelease* release_;
    bool trusted_;
    std::string key_;
};

// Texts this long are checked whole before they are read with their pages given back; a shorter
// one is read once.
constexpr std::size_t releasingBytes = 1024 * 1024;

// Reads `text` with read(reader, out): true when the reader took it.
template <typename Value, typename Read>
bool readText(std::string_view text, Value& out, Read read) {
    std::vector<std::size_t> counts;
    TextReader<Reading::store> reader(text, counts, nullptr);
    try {
        read(reader, out);
        return true;
    } catch (const Unfit&) {
        return false;
    }
}

// The same for a text given up by its owner: large ones are checked, then read giving back pages.
template <typename Value, typename Read>
bool readOwnedText(std::vector<std::uint8_t>& bytes, Value& out, Read read) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (bytes.size() < releasingBytes) return readText(text, out, read);
    std::vector<std::size_t> counts;
    try {
        TextReader<Reading::check> checker(text, counts, nullptr);
        Value scratch{};
        read(checker, scratch);
    } catch (const Unfit&) {
        return false;
    }
    // The same reading, now storing, of a text already found to fit: it cannot stop on the way.
    PageRelease release(text.data(), text.data() + text.size());
    TextReader<Reading::store> reader(text, counts, &release);
    read(reader, out);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Encoding helpers

[[noreturn]] void notFinite(double value) {
    throw EncodingError("unable to encode the floating-point value " + std::to_string(value) +
                        " as JSON: it is not finite");
}

// An absent optional leaves its key out rather than writing null.
template <typename T>
void put(ordered_json& j, const char* key, const T& value) {
    j[key] = value;
}

template <typename T>
void put(ordered_json& j, const char* key, const std::optional<T>& value) {
    if (value) j[key] = *value;
}

// Where in text[from...] the first byte is that writing must look at: one that needs an escape
// ('"', '\\', '/' or a control character) or one from 0x80 up, which begins a UTF-8 sequence
// to check (text.size() when there is none).
std::size_t nextToLookAt(std::string_view text, std::size_t from) {
#ifdef __SSE2__
    while (text.size() - from >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + from));
        // As signed bytes, everything from 0x80 up is negative: one comparison finds both control
        // characters and non-ASCII.
        const __m128i special = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'))),
            _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('/')), _mm_cmplt_epi8(bytes, _mm_set1_epi8(0x20))));
        const int mask = _mm_movemask_epi8(special);
        if (mask != 0) return from + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
        from += 16;
    }
#endif
    for (; from < text.size(); ++from) {
        const auto c = static_cast<unsigned char>(text[from]);
        if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\' || c == '/') return from;
    }
    return from;
}

// The escape of a byte that needs one.
void appendEscape(std::string& out, unsigned char c) {
    switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '/': out += "\\/"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: {
            static constexpr char hex[] = "0123456789abcdef";
            out += "\\u00";
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0xF]);
        }
    }
}

// The text between quotes, escaped, checked as UTF-8 in the same pass: the runs that need no escape
// are copied whole. Returns false, with `out` as it was, at an ill-formed sequence.
bool writeWellFormed(std::string& out, std::string_view text) {
    const std::size_t before = out.size();
    out.push_back('"');
    std::size_t run = 0;
    for (std::size_t i = nextToLookAt(text, 0); i < text.size(); i = nextToLookAt(text, i)) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            const UTF8Sequence sequence = utf8SequenceAt(text, i);
            if (!sequence.isWellFormed()) {
                out.resize(before);
                return false;
            }
            i += sequence.length;
            continue;
        }
        out.append(text.data() + run, i - run);
        appendEscape(out, c);
        run = ++i;
    }
    out.append(text.data() + run, text.size() - run);
    out.push_back('"');
    return true;
}

void writeString(std::string& out, std::string_view text) {
    if (writeWellFormed(out, text)) return;
    // Seldom: ill-formed sequences become U+FFFD, and the repaired text, well-formed, is written instead.
    writeWellFormed(out, repairedUTF8(text));
}

void appendInteger(std::string& out, std::int64_t value) {
    char digits[24];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

void writeDouble(std::string& out, double value) {
    if (!std::isfinite(value)) notFinite(value);
    // Whole values below 1e16 are exact as 64-bit integers; write them without ".0".
    if (std::trunc(value) == value && std::fabs(value) < 1e16) {
        if (value == 0 && std::signbit(value)) {
            out += "-0";
        } else {
            appendInteger(out, static_cast<std::int64_t>(value));
        }
        return;
    }
    // nlohmann's writer gives the shortest text that reads back to the same value.
    out += json(value).dump();
}

void writeValue(std::string& out, const ordered_json& value, bool sortKeys) {
    switch (value.type()) {
        case ordered_json::value_t::null: out += "null"; break;
        case ordered_json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; break;
        case ordered_json::value_t::number_integer: out += std::to_string(value.get<std::int64_t>()); break;
        case ordered_json::value_t::number_unsigned: out += std::to_string(value.get<std::uint64_t>()); break;
        case ordered_json::value_t::number_float: writeDouble(out, value.get<double>()); break;
        case ordered_json::value_t::string: writeString(out, value.get_ref<const std::string&>()); break;
        case ordered_json::value_t::array: {
            out.push_back('[');
            bool first = true;
            for (const auto& element : value) {
                if (!first) out.push_back(',');
                first = false;
                writeValue(out, element, sortKeys);
            }
            out.push_back(']');
            break;
        }
        case ordered_json::value_t::object: {
            std::vector<std::pair<const std::string*, const ordered_json*>> members;
            members.reserve(value.size());
            for (const auto& [key, member] : value.items()) members.emplace_back(&key, &member);
            if (sortKeys) {
                // std::string compares as unsigned bytes: byte order.
                std::stable_sort(members.begin(), members.end(),
                                 [](const auto& a, const auto& b) { return *a.first < *b.first; });
            }
            out.push_back('{');
            bool first = true;
            for (const auto& [key, member] : members) {
                if (!first) out.push_back(',');
                first = false;
                writeString(out, *key);
                out.push_back(':');
                writeValue(out, *member, sortKeys);
            }
            out.push_back('}');
            break;
        }
        case ordered_json::value_t::binary: throw EncodingError("unable to encode binary data as JSON");
        case ordered_json::value_t::discarded: throw EncodingError("unable to encode a discarded value as JSON");
    }
}

// ---------------------------------------------------------------------------------------------
// Writing records without the JSON value: the text writeValue gives for the ordered_json that
// to_json makes of them.

// Throws, as writing would, at the first number that is not finite, in writing order.
class FiniteCheck {
  public:
    void visit(const std::string&) {}
    void visit(bool) {}
    void visit(std::int64_t) {}
    void visit(double value) {
        if (!std::isfinite(value)) notFinite(value);
    }
    template <typename T>
    void visit(const std::optional<T>& value) {
        if (value) visit(*value);
    }
    template <typename T>
    void visit(const std::vector<T>& values) {
        for (const auto& value : values) visit(value);
    }
    template <WireRecord Record>
    void visit(const Record& record) {
        std::apply([&](const auto&... entry) { (visit(record.*entry.member), ...); }, Record::wireFields());
    }
};

// Letters and digits only, which JSON writes without escapes.
constexpr bool isPlainKey(const char* key) {
    for (; *key != '\0'; ++key) {
        const char c = *key;
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    }
    return true;
}

template <WireRecord Record>
constexpr bool hasPlainKeys() {
    return std::apply([](const auto&... entry) { return (isPlainKey(entry.key) && ...); }, Record::wireFields());
}

// The longest key of any record, which the writer's key buffer holds.
constexpr std::size_t maxKeyLength = 32;

template <WireRecord Record>
constexpr bool hasShortKeys() {
    return std::apply(
        [](const auto&... entry) { return ((std::string_view(entry.key).size() <= maxKeyLength) && ...); },
        Record::wireFields());
}

class RecordWriter {
  public:
    RecordWriter(std::string& out, std::size_t spillBytes, const std::function<void(std::string&)>& spill)
        : out_(out), spillBytes_(spillBytes), spill_(spill) {}

    void write(const std::string& text) { writeString(out_, text); }
    void write(bool value) { out_ += value ? "true" : "false"; }
    void write(std::int64_t value) { appendInteger(out_, value); }
    void write(double value) { writeDouble(out_, value); }

    template <typename T>
    void write(const std::vector<T>& values) {
        out_.push_back('[');
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (i != 0) out_.push_back(',');
            write(values[i]);
            if (out_.size() >= spillBytes_) spill_(out_);
        }
        out_.push_back(']');
    }

    template <WireRecord Record>
    void write(const Record& record) {
        static_assert(hasPlainKeys<Record>() && hasShortKeys<Record>());
        out_.push_back('{');
        bool first = true;
        std::apply([&](const auto&... entry) { (member(entry.key, record.*entry.member, first), ...); },
                   Record::wireFields());
        out_.push_back('}');
    }

  private:
    template <typename T>
    void member(const char* key, const T& value, bool& first) {
        // A plain key reads the same escaped: written as it is, with the comma before it, its
        // quotes and the colon, in one append.
        char text[maxKeyLength + 4];
        std::size_t length = 0;
        if (!first) text[length++] = ',';
        first = false;
        text[length++] = '"';
        for (; *key != '\0'; ++key) text[length++] = *key;
        text[length++] = '"';
        text[length++] = ':';
        out_.append(text, length);
        write(value);
    }

    // An absent optional leaves its key out.
    template <typename T>
    void member(const char* key, const std::optional<T>& value, bool& first) {
        if (value) member(key, *value, first);
    }

    std::string& out_;
    std::size_t spillBytes_;
    const std::function<void(std::string&)>& spill_;
};

// ---------------------------------------------------------------------------------------------
// Unicode helpers

icu::UnicodeString toUnicode(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

icu::UnicodeString nfc(const icu::UnicodeString& text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return text;
    icu::UnicodeString result = normalizer->normalize(text, status);
    return U_FAILURE(status) ? text : result;
}

}  // namespace

// -------------------------------------------------------------------------------------------------
// Public decoding

template <WireRecord Record>
Record decodeJSON(const nlohmann::json& value) {
    Record out{};
    read(value, std::string(), out);
    return out;
}

template <typename Member>
Member decodeMember(const nlohmann::json& object, const char* key) {
    Member out{};
    Fields(object, std::string()).required(key, out);
    return out;
}

nlohmann::json parseJSON(std::string_view text) {
    try {
        return nlohmann::json::parse(text.begin(), text.end());
    } catch (const nlohmann::json::exception& e) {
        // Drop the library's "[json.exception.parse_error.101] " tag; keep its explanation.
        std::string message = e.what();
        if (!message.empty() && message.front() == '[') {
            auto end = message.find("] ");
            if (end != std::string::npos) message.erase(0, end + 2);
        }
        throw DecodingError("the data is not valid JSON: " + message);
    }
}

template <WireRecord Record>
Record decodeJSONText(std::string_view text) {
    Record out{};
    if (readText(text, out, [](auto& reader, Record& value) { reader.whole(value); })) return out;
    return decodeJSON<Record>(parseJSON(text));
}

template <WireRecord Record>
Record decodeJSONText(std::vector<std::uint8_t>&& text) {
    std::vector<std::uint8_t> owned = std::move(text);
    Record out{};
    if (readOwnedText(owned, out, [](auto& reader, Record& value) { reader.whole(value); })) return out;
    return decodeJSON<Record>(parseJSON(std::string_view(reinterpret_cast<const char*>(owned.data()), owned.size())));
}

template <typename Member>
Member decodeMemberText(std::string_view text, const char* key) {
    Member out{};
    if (readText(text, out, [key](auto& reader, Member& value) { reader.member(key, value); })) return out;
    return decodeMember<Member>(parseJSON(text), key);
}

template <typename Member>
Member decodeMemberText(std::vector<std::uint8_t>&& text, const char* key) {
    std::vector<std::uint8_t> owned = std::move(text);
    Member out{};
    if (readOwnedText(owned, out, [key](auto& reader, Member& value) { reader.member(key, value); })) return out;
    return decodeMember<Member>(
        parseJSON(std::string_view(reinterpret_cast<const char*>(owned.data()), owned.size())), key);
}

#define PALAVOX_WRAPPED_MEMBER(Member)                                                       \
    template Member decodeMember<Member>(const nlohmann::json&, const char*);                \
    template Member decodeMemberText<Member>(std::string_view, const char*);                 \
    template Member decodeMemberText<Member>(std::vector<std::uint8_t>&&, const char*);

PALAVOX_WRAPPED_MEMBER(std::vector<VoiceModel>)
PALAVOX_WRAPPED_MEMBER(std::vector<IntelligenceModel>)
PALAVOX_WRAPPED_MEMBER(std::vector<TranscriptionSummaryRow>)
PALAVOX_WRAPPED_MEMBER(std::vector<SummaryEntry>)
PALAVOX_WRAPPED_MEMBER(std::vector<Prompt>)
PALAVOX_WRAPPED_MEMBER(std::string)
PALAVOX_WRAPPED_MEMBER(bool)

#undef PALAVOX_WRAPPED_MEMBER

// -------------------------------------------------------------------------------------------------
// Public encoding

template <WireRecord Record>
void writeJSON(const Record& record, std::string& out, std::size_t spillBytes,
               const std::function<void(std::string&)>& spill) {
    checkEncodable(record);
    RecordWriter(out, spillBytes, spill).write(record);
}

template <WireRecord Record>
void checkEncodable(const Record& record) {
    FiniteCheck().visit(record);
}

template <WireRecord Record>
void to_json(nlohmann::ordered_json& j, const Record& v) {
    j = ordered_json::object();
    std::apply([&](const auto&... entry) { (put(j, entry.key, v.*entry.member), ...); }, Record::wireFields());
}

// The records other files decode and encode; a record's fields are its own business.
#define PALAVOX_WIRE_RECORD(Record)                                                                  \
    template Record decodeJSON<Record>(const nlohmann::json&);                                       \
    template Record decodeJSONText<Record>(std::string_view);                                        \
    template Record decodeJSONText<Record>(std::vector<std::uint8_t>&&);                             \
    template void to_json<Record>(nlohmann::ordered_json&, const Record&);                           \
    template void writeJSON<Record>(const Record&, std::string&, std::size_t,                        \
                                    const std::function<void(std::string&)>&);                       \
    template void checkEncodable<Record>(const Record&);

PALAVOX_WIRE_RECORD(VoiceModelRef)
PALAVOX_WIRE_RECORD(IntelligenceModelRef)
PALAVOX_WIRE_RECORD(Status)
PALAVOX_WIRE_RECORD(APIErrorEnvelope)
PALAVOX_WIRE_RECORD(VoiceModel)
PALAVOX_WIRE_RECORD(IntelligenceModel)
PALAVOX_WIRE_RECORD(TranscriptionSummaryRow)
PALAVOX_WIRE_RECORD(Destination)
PALAVOX_WIRE_RECORD(DestinationList)
PALAVOX_WIRE_RECORD(SendJobStatus)
PALAVOX_WIRE_RECORD(Speaker)
PALAVOX_WIRE_RECORD(Segment)
PALAVOX_WIRE_RECORD(TranscriptionDetail)
PALAVOX_WIRE_RECORD(JobAccepted)
PALAVOX_WIRE_RECORD(JobSegment)
PALAVOX_WIRE_RECORD(JobStatus)
PALAVOX_WIRE_RECORD(SummaryJobStatus)
PALAVOX_WIRE_RECORD(SummaryEntry)
PALAVOX_WIRE_RECORD(Prompt)
PALAVOX_WIRE_RECORD(Replacement)
PALAVOX_WIRE_RECORD(ReplacementList)

#undef PALAVOX_WIRE_RECORD

std::string encodeJSON(const nlohmann::ordered_json& value, bool sortKeys) {
    std::string out;
    writeValue(out, value, sortKeys);
    return out;
}

// -------------------------------------------------------------------------------------------------
// Status feature test

void Status::require(const std::string& key, const std::string& label) const {
    if (features && std::find(features->begin(), features->end(), key) != features->end()) return;
    throw ClientError::unsupportedByApp("Palavox " + version + " does not support " + label + ". Update Palavox.");
}

bool Status::supportsURLTranscription() const {
    return features && std::find(features->begin(), features->end(), Feature::urlTranscription.key) != features->end();
}

void Status::requireURLTranscription() const {
    require(std::string(Feature::urlTranscription.key), std::string(Feature::urlTranscription.label));
}

// -------------------------------------------------------------------------------------------------
// Unicode text tests and matching

std::string lowercasedUnicode(std::string_view text) {
    icu::UnicodeString lowered = toUnicode(text);
    lowered.toLower(icu::Locale::getRoot());
    std::string out;
    lowered.toUTF8String(out);
    return out;
}

bool unicodeEqual(std::string_view a, std::string_view b) {
    if (a == b) return true;
    return nfc(toUnicode(a)) == nfc(toUnicode(b));
}

bool hasUnicodePrefix(std::string_view text, std::string_view prefix) {
    if (prefix.empty()) return true;
    icu::UnicodeString whole = nfc(toUnicode(text));
    icu::UnicodeString start = nfc(toUnicode(prefix));
    if (!whole.startsWith(start)) return false;
    if (start.length() == whole.length()) return true;
    // "e" is no prefix of "e" + combining acute: the prefix must end between two characters.
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> characters(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !characters) return true;
    characters->setText(whole);
    return characters->isBoundary(start.length());
}

SummaryEntry matchSummary(const std::vector<SummaryEntry>& summaries, const std::string& prefix) {
    const std::string loweredPrefix = lowercasedUnicode(prefix);
    std::vector<const SummaryEntry*> matches;
    for (const auto& summary : summaries) {
        if (hasUnicodePrefix(lowercasedUnicode(summary.id), loweredPrefix)) matches.push_back(&summary);
    }
    if (matches.size() == 1) return *matches.front();
    if (matches.empty()) throw SummaryMatchError("No summary found matching id prefix \"" + prefix + "\".");
    throw SummaryMatchError("Ambiguous summary id prefix \"" + prefix + "\" matches " + std::to_string(matches.size()) +
                            " summaries.");
}

IntelligenceModel matchIntelligenceModel(const std::vector<IntelligenceModel>& models, const std::string& query) {
    const std::string loweredQuery = lowercasedUnicode(query);
    std::vector<const IntelligenceModel*> candidates;
    for (const auto& model : models) {
        if (hasUnicodePrefix(lowercasedUnicode(model.id), loweredQuery)) candidates.push_back(&model);
    }
    for (const auto& model : models) {
        if (unicodeEqual(lowercasedUnicode(model.name), loweredQuery)) candidates.push_back(&model);
    }
    // A configuration found both ways (or sharing an id with an earlier one) counts once.
    std::vector<const IntelligenceModel*> unique;
    for (const auto* candidate : candidates) {
        bool seen = std::any_of(unique.begin(), unique.end(),
                                [&](const IntelligenceModel* kept) { return kept->id == candidate->id; });
        if (!seen) unique.push_back(candidate);
    }
    if (unique.size() == 1) return *unique.front();
    if (unique.empty()) throw IntelligenceModelMatchError("No LLM configuration found matching \"" + query + "\".");
    std::string list;
    for (const auto* candidate : unique) {
        if (!list.empty()) list += ", ";
        list += candidate->name + " (" + candidate->id + ")";
    }
    throw IntelligenceModelMatchError("Ambiguous LLM configuration \"" + query + "\" matches " +
                                      std::to_string(unique.size()) + " candidates: " + list);
}

}  // namespace PalavoxAPI
