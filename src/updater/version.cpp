// Reading, writing and ranking semantic versions.
#include "updater/version.h"

#include <fmt/format.h>

namespace dornak::updater {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'; }
// An empty string gives false, so it never counts as a number.
bool all_digits(std::string_view s) {
  for (char c : s) {
    if (!is_digit(c)) return false;
  }
  return !s.empty();
}

// An apostrophe is escaped, so that it can be told from the quotes around it in a message.
std::string quoted(char c) {
  if (c == '\'') return "'\\''";
  return fmt::format("'{}'", c);
}

// A cursor over the text: each reading method starts at `pos_` and moves it past what it accepts.
// The text is held as a view, so it must outlive the reader. The `position` and `after` arguments
// only name the part in error messages.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  Result<std::uint64_t> number(std::string_view position) {
    if (pos_ >= text_.size()) return fail(fmt::format("unexpected end of input while parsing {}", position));
    if (!is_digit(text_[pos_]))
      return fail(fmt::format("unexpected character {} while parsing {}", quoted(text_[pos_]), position));
    const std::size_t start = pos_;
    std::uint64_t value = 0;
    while (pos_ < text_.size() && is_digit(text_[pos_])) {
      const std::uint64_t digit = static_cast<std::uint64_t>(text_[pos_] - '0');
      // Tested before multiplying, since the unsigned product would wrap silently. With
      // 1844674407370955161 read so far, a digit 5 still fits and gives UINT64_MAX, while a digit
      // 6 lowers the limit to 1844674407370955160 and is refused.
      if (value > (UINT64_MAX - digit) / 10) return fail(fmt::format("value of {} exceeds u64::MAX", position));
      value = value * 10 + digit;
      ++pos_;
    }
    // Checked once the length is known: "0" alone is valid, "01" is not.
    if (pos_ - start > 1 && text_[start] == '0') return fail(fmt::format("invalid leading zero in {}", position));
    return value;
  }

  Result<void> dot(std::string_view after) {
    if (pos_ >= text_.size()) return fail(fmt::format("unexpected end of input while parsing {}", after));
    if (text_[pos_] != '.') return fail(fmt::format("unexpected character {} after {}", quoted(text_[pos_]), after));
    ++pos_;
    return {};
  }

  // Dot-separated identifiers up to '+' or the end; numeric pre-release identifiers have no
  // leading zero.
  Result<std::vector<std::string>> identifiers(std::string_view position, bool numeric_rule) {
    std::vector<std::string> out;
    while (true) {
      const std::size_t start = pos_;
      while (pos_ < text_.size() && is_ident_char(text_[pos_])) ++pos_;
      const std::string_view ident = text_.substr(start, pos_ - start);
      // Nothing was read, for one of two reasons: a foreign character, as in "1.2.3-$", or a
      // missing identifier, as in "1.2.3-", "1.2.3-a..b" or "1.2.3-+5". Each has its own message.
      if (ident.empty()) {
        if (pos_ < text_.size() && text_[pos_] != '.' && text_[pos_] != '+') {
          return fail(fmt::format("unexpected character {} while parsing {}", quoted(text_[pos_]), position));
        }
        return fail(fmt::format("empty identifier segment in {}", position));
      }
      // Under the rule "01" is refused, while "0" and "01a" pass. Build metadata is read without
      // it, so "+01" is valid.
      if (numeric_rule && ident.size() > 1 && ident[0] == '0' && all_digits(ident)) {
        return fail(fmt::format("invalid leading zero in {}", position));
      }
      out.emplace_back(ident);
      if (pos_ < text_.size() && text_[pos_] == '.') {
        ++pos_;
        // A dot obliges another identifier to follow, so "a." fails as an empty segment in the
        // next round.
        continue;
      }
      // Any other character after an identifier ends the list without an error here;
      // `parse_version` decides whether it may stand there.
      return out;
    }
  }

  bool at_end() const { return pos_ >= text_.size(); }
  // Reads without a bounds check, so callers must test `at_end` first.
  char peek() const { return text_[pos_]; }
  void skip() { ++pos_; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

int compare_numeric_text(std::string_view a, std::string_view b) {
  // Both all digits: by value, without converting (identifiers may be longer than 64 bits).
  auto strip = [](std::string_view s) {
    while (s.size() > 1 && s.front() == '0') s.remove_prefix(1);
    // The last digit is kept, so "000" becomes "0" and not an empty string.
    return s;
  };
  const std::string_view x = strip(a), y = strip(b);
  // Without leading zeros the longer text is the larger number, so "9" ranks below "11". At equal
  // length the byte order of digits is also their numeric order.
  if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
  const int c = x.compare(y);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int compare_bytes(std::string_view a, std::string_view b) {
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Identifiers in order: numeric ones by value (for build metadata, more leading zeros rank higher
// at equal value), numeric below alphanumeric, others as bytes; then more identifiers rank higher.
int compare_identifiers(const std::vector<std::string>& a, const std::vector<std::string>& b, bool zeros_decide) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const bool na = all_digits(a[i]), nb = all_digits(b[i]);
    int c = 0;
    if (na && nb) {
      c = compare_numeric_text(a[i], b[i]);
      // "1" and "01" have the same value, so the longer text ranks higher. "2" still ranks above
      // "01", because the value is compared first.
      if (c == 0 && zeros_decide && a[i].size() != b[i].size()) c = a[i].size() < b[i].size() ? -1 : 1;
    } else if (na != nb) {
      c = na ? -1 : 1;
    } else {
      c = compare_bytes(a[i], b[i]);
    }
    if (c != 0) return c;
  }
  // All shared identifiers are equal, so the count decides: "alpha" ranks below "alpha.1", and an
  // empty list below any other.
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

// Empty lists are settled before `compare_identifiers`, which would rank the shorter list lower
// and so put 0.4.0 below 0.4.0-rc.1.
int compare_pre(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  if (a.empty() || b.empty()) {
    if (a.empty() && b.empty()) return 0;
    return a.empty() ? 1 : -1;  // a release ranks above its pre-releases
  }
  return compare_identifiers(a, b, false);
}

}  // namespace

// For a version from `parse_version` this gives back the exact input text, since numbers with
// leading zeros were refused and identifiers are kept as text.
std::string Version::to_string() const {
  std::string out = fmt::format("{}.{}.{}", major, minor, patch);
  if (!pre.empty()) out += "-" + fmt::format("{}", fmt::join(pre, "."));
  if (!build.empty()) out += "+" + fmt::format("{}", fmt::join(build, "."));
  return out;
}

Result<Version> parse_version(std::string_view text) {
  if (text.empty()) return fail("empty string, expected a semver version");
  Reader r(text);
  Version v;
  auto major = r.number("major version number");
  if (!major) return fail(major.error());
  if (auto d = r.dot("major version number"); !d) return fail(d.error());
  auto minor = r.number("minor version number");
  if (!minor) return fail(minor.error());
  if (auto d = r.dot("minor version number"); !d) return fail(d.error());
  auto patch = r.number("patch version number");
  if (!patch) return fail(patch.error());
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  // A hyphen opens the pre-release part only directly after the patch number. In "1.2.3+a-b" it
  // belongs to the build identifier "a-b", and `pre` stays empty.
  if (!r.at_end() && r.peek() == '-') {
    r.skip();
    auto pre = r.identifiers("pre-release identifier", true);
    if (!pre) return fail(pre.error());
    // A successful read yields at least one identifier, so an empty `pre` or `build` reliably
    // means that the part was absent.
    v.pre = std::move(*pre);
  }
  if (!r.at_end() && r.peek() == '+') {
    r.skip();
    auto build = r.identifiers("build metadata", false);
    if (!build) return fail(build.error());
    v.build = std::move(*build);
  }
  // Whatever remains belongs to no part. The message names the last part read: "1.2.3-a$" reports
  // '$' after the pre-release identifier.
  if (!r.at_end()) {
    const std::string_view after = !v.build.empty() ? "build metadata"
                                   : !v.pre.empty() ? "pre-release identifier"
                                                    : "patch version number";
    return fail(fmt::format("unexpected character {} after {}", quoted(r.peek()), after));
  }
  return v;
}

int compare_versions(const Version& a, const Version& b) {
  // Compares instead of subtracting, because an unsigned difference would wrap.
  auto cmp = [](std::uint64_t x, std::uint64_t y) { return x < y ? -1 : (x > y ? 1 : 0); };
  // Each step returns only a non-zero result, so a later part counts only when all earlier ones
  // are equal.
  if (int c = cmp(a.major, b.major)) return c;
  if (int c = cmp(a.minor, b.minor)) return c;
  if (int c = cmp(a.patch, b.patch)) return c;
  if (int c = compare_pre(a.pre, b.pre)) return c;
  // For parsed versions zero comes out only when every part is identical, which agrees with
  // `operator==`: the pre-release part has no leading zeros, and here they break the tie.
  return compare_identifiers(a.build, b.build, true);
}

}  // namespace dornak::updater
