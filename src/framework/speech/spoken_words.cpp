/*
 * Turns written words into the lower-case words a reader says for them, with the other likely
 * readings kept beside the usual one. spoken_script walks the script word by word; spoken_readings
 * folds each word to plain lower-case letters, splits it into pieces and tries the number shapes
 * before falling back to runs of letters and digits. In a list of readings the order matters:
 * front() goes into the running sentence and the rest become short variants. The helpers after
 * fold recognise just a to z and ASCII digits as letters and digits, so text has to be folded
 * before it reaches them. The only lasting state is constant tables and patterns built on first
 * use.
 */
#include "framework/speech/spoken_words.h"

#include <QString>
#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <regex>
#include <set>

namespace shell::speech {
namespace {

const std::array<const char*, 20> kOnes = {
    "zero", "one",    "two",    "three",    "four",     "five",    "six",     "seven",     "eight",    "nine",
    "ten",  "eleven", "twelve", "thirteen", "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};
// The two empty entries keep the index equal to the tens digit. two_digit takes numbers below 20
// from kOnes, so it does not reach them.
const std::array<const char*, 10> kTens = {"",      "",      "twenty",  "thirty", "forty",
                                           "fifty", "sixty", "seventy", "eighty", "ninety"};

// Abbreviations read as whole words; the first reading is the usual one.
const std::map<std::string, std::vector<Words>>& aliases() {
  // Keys have the form a word has after fold and trim_piece: lower case and without the closing
  // dot, so "Dr." is found as "dr".
  static const std::map<std::string, std::vector<Words>> table = {
      {"dr", {{"doctor"}, {"drive"}}},
      {"mr", {{"mister"}}},
      {"mrs", {{"missus"}}},
      {"ms", {{"miz"}}},
      {"jr", {{"junior"}}},
      {"sr", {{"senior"}}},
      {"vs", {{"versus"}}},
      {"etc", {{"et", "cetera"}}},
      {"st", {{"saint"}, {"street"}}},
      {"&", {{"and"}}},
      {"+", {{"plus"}}},
      {"@", {{"at"}}},
  };
  return table;
}

// Singular and plural names of a currency's main and smaller unit. The smaller ones are null for a
// currency read without one, so test minor before using either.
struct Currency {
  const char* unit;
  const char* units;
  const char* minor;
  const char* minors;
};

// The currency patterns in numeric_readings and amount_with_magnitude admit exactly these four
// symbols and dereference the result unchecked. A symbol added to a pattern must be added here
// too.
std::optional<Currency> currency_of(const std::string& symbol) {
  if (symbol == "$") return Currency{"dollar", "dollars", "cent", "cents"};
  if (symbol == "\xc2\xa3") return Currency{"pound", "pounds", "penny", "pence"};
  if (symbol == "\xe2\x82\xac") return Currency{"euro", "euros", "cent", "cents"};
  if (symbol == "\xc2\xa5") return Currency{"yen", "yen", nullptr, nullptr};
  return std::nullopt;
}

Words join(Words a, const Words& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Appends at the end and drops empty or repeated readings, so a usual reading already at the front
// stays there however many others are tried.
void add_unique(std::vector<Words>& list, Words item) {
  if (!item.empty() && std::find(list.begin(), list.end(), item) == list.end()) list.push_back(std::move(item));
}

// Needs n below 100, since kTens has ten entries. 40 gives "forty" and 42 gives "forty", "two".
Words two_digit(unsigned n) {
  if (n < 20) return {kOnes[n]};
  if (n % 10 == 0) return {kTens[n / 10]};
  return {kTens[n / 10], kOnes[n % 10]};
}

// Expects ASCII digits only, because each character becomes an index into kOnes. An empty string
// gives no words.
Words digit_words(const std::string& digits) {
  Words out;
  for (char c : digits) out.push_back(kOnes[c - '0']);
  return out;
}

// "1999" -> "nineteen ninety nine", "1905" -> "nineteen oh five", "2007" -> "two thousand seven".
Words year_words(unsigned v) {
  // The first decade of the 2000s is taken out before the general rule, which would say "twenty oh
  // seven" for 2007; number_readings adds that form later as an alternative.
  unsigned lo = v % 100;
  if (v >= 2000 && v <= 2009) return lo ? Words{"two", "thousand", kOnes[lo]} : Words{"two", "thousand"};
  Words hi = two_digit(v / 100);
  if (lo == 0) return join(hi, {"hundred"});
  if (lo < 10) return join(hi, {"oh", kOnes[lo]});
  return join(hi, two_digit(lo));
}

std::string strip_commas(const std::string& s) {
  std::string out;
  for (char c : s)
    if (c != ',') out += c;
  return out;
}

// Readings of a written number (integer digits, optional fraction digits), the usual one first.
std::vector<Words> number_readings(const std::string& int_digits, const std::string& frac_digits = "") {
  const std::string digits = strip_commas(int_digits);
  // Twelve digits is the most cardinal_words can name with its scales, and it also keeps stoull
  // below from overflowing. Longer numbers are said digit by digit.
  if (digits.empty() || digits.size() > 12) return {digit_words(digits)};
  if (!frac_digits.empty()) {
    // The fraction follows the usual reading of the integer part. "3.5" gives "three point five"
    // and then "three and a half"; "3.25" gives only "three point two five".
    Words usual = number_readings(digits).front();
    std::vector<Words> out{join(join(usual, {"point"}), digit_words(frac_digits))};
    if (frac_digits == "5") out.push_back(join(usual, {"and", "a", "half"}));
    return out;
  }
  // A leading zero marks a code rather than a quantity, so "007" becomes "zero zero seven". A
  // single "0" goes on and is read as "zero".
  if (digits.size() > 1 && digits[0] == '0') return {digit_words(digits)};
  const std::uint64_t v = std::stoull(digits);
  std::vector<Words> out;
  // A number that looks like a year gets the year form first and the cardinal second: 1999 is
  // "nineteen ninety nine", then "one thousand nine hundred ninety nine". For 2007 both forms are
  // the same and add_unique keeps one.
  if ((v >= 1100 && v < 2000 && v % 100 != 0) || (v >= 2000 && v < 2100)) out.push_back(year_words(unsigned(v)));
  add_unique(out, cardinal_words(v));
  if (v > 2000 && v < 2010) add_unique(out, {"twenty", "oh", kOnes[v % 10]});
  if (v >= 2010 && v < 2100) add_unique(out, join({"two", "thousand", "and"}, two_digit(unsigned(v % 100))));
  // Round hundreds: 1500 is read "one thousand five hundred" first and "fifteen hundred" second.
  // Whole thousands are left out, so 3000 does not become "thirty hundred".
  if (v >= 1100 && v < 10000 && v % 100 == 0 && v % 1000 != 0)
    add_unique(out, join(two_digit(unsigned(v / 100)), {"hundred"}));
  if (v > 100 && v < 1000 && v % 100 != 0)
    add_unique(out, join({kOnes[v / 100], "hundred", "and"}, two_digit(unsigned(v % 100))));
  if (v == 100 || v == 1000) add_unique(out, {"a", v == 100 ? "hundred" : "thousand"});
  return out;
}

// A year said with its hundreds: "nineteen hundred (and) fifty three" for 1953.
std::vector<Words> with_year_hundreds(std::vector<Words> readings, const std::string& int_digits,
                                      const std::string& frac_digits) {
  // Tests the digits as written, so "1,953" with its comma has five characters and gets no year
  // forms. A fraction or a leading zero rules them out as well.
  if (!frac_digits.empty() || int_digits.size() != 4 || int_digits[0] == '0') return readings;
  const unsigned v = unsigned(std::stoul(int_digits));
  if (v < 1100 || v >= 2000 || v % 100 == 0) return readings;
  const Words hundreds = join(two_digit(v / 100), {"hundred"});
  add_unique(readings, join(hundreds, two_digit(v % 100)));
  add_unique(readings, join(join(hundreds, {"and"}), two_digit(v % 100)));
  return readings;
}

std::vector<Words> with_suffix(std::vector<Words> readings, const Words& suffix) {
  for (auto& r : readings) r = join(r, suffix);
  return readings;
}

// Pluralises the last word of a decade: "eighty" becomes "eighties" and "six" becomes "sixes".
std::string plural_of(const std::string& word) {
  if (!word.empty() && word.back() == 'y') return word.substr(0, word.size() - 1) + "ies";
  if (word == "six") return "sixes";
  return word + "s";
}

// Builds the readings of an amount in three ways: with a magnitude, without a smaller unit to say,
// and with one. int_digits may hold commas; frac and magnitude are empty when they were not
// written.
std::vector<Words> currency_readings(const Currency& cur, const std::string& int_digits, const std::string& frac,
                                     const std::string& magnitude) {
  Words usual = number_readings(int_digits).front();
  // The unit follows the magnitude and is plural even after one: "$1.5m" gives "one point five
  // million dollars", then the same without "dollars".
  if (!magnitude.empty()) {
    Words part = frac.empty() ? usual : join(join(usual, {"point"}), digit_words(frac));
    part.push_back(magnitude);
    return {join(part, {cur.units}), part};
  }
  const std::string digits = strip_commas(int_digits);
  const bool one = digits == "1";
  unsigned cents = 0;
  // A single fraction digit counts tens, so "$5.5" is padded to "50" and means fifty cents. Two
  // digits at most keep the value below 100, as two_digit needs.
  if (!frac.empty() && frac.size() <= 2) cents = unsigned(std::stoul(frac.size() == 1 ? frac + "0" : frac));
  if (!cents || !cur.minor) {
    // The amount is also said without its unit ("forty nine" for "$49").
    std::vector<Words> out = with_suffix(number_readings(int_digits), {one ? cur.unit : cur.units});
    for (auto& r : number_readings(int_digits)) add_unique(out, r);
    return out;
  }
  Words c = two_digit(cents);
  const char* minor = cents == 1 ? cur.minor : cur.minors;
  // With nothing before the point only the smaller unit is said: "$0.99" is "ninety nine cents",
  // not "zero dollars ninety nine cents".
  if (strip_commas(int_digits) == "0") return {join(c, {minor})};
  Words with_unit = join(usual, {one ? cur.unit : cur.units});
  // For "$4.99" these are "four dollars ninety nine cents", "four ninety nine" and "four dollars
  // ninety nine", in that order.
  return {join(join(with_unit, c), {minor}), join(usual, c), join(with_unit, c)};
}

// Fold has already lowered the case, so "M" and "m" both arrive here as million. An empty
// magnitude and "trillion" pass through unchanged.
std::string magnitude_word(const std::string& m) {
  if (m == "k" || m == "thousand") return "thousand";
  if (m == "m" || m == "mn" || m == "million") return "million";
  if (m == "b" || m == "bn" || m == "billion") return "billion";
  return m;
}

// Whole-token number shapes: currency, percent, degrees, ordinals, decades, clock times, plain numbers.
std::optional<std::vector<Words>> numeric_readings(const std::string& t) {
  // Words without a digit leave here before any pattern is tried. An empty result tells
  // piece_readings to try its other ways of reading.
  if (std::none_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  // Adds two capture groups to each pattern that embeds it: the integer digits, with commas only
  // between full groups of three, and the fraction. A group placed before it shifts both numbers,
  // which is why currency reads m[2] and m[3] while percent reads m[1] and m[2].
  static const std::string num = R"((\d{1,3}(?:,\d{3})+|\d+)(?:\.(\d+))?)";
  // The patterns match bytes, so multi-byte symbols are listed as alternatives; inside square
  // brackets their bytes would count as separate characters.
  static const std::regex currency("^(\\$|\xc2\xa3|\xe2\x82\xac|\xc2\xa5)" + num +
                                   "(k|thousand|mn|m|million|bn|b|billion|trillion)?$");
  static const std::regex percent("^" + num + "%$");
  static const std::regex degrees("^" + num + "\xc2\xb0[cf]?$");
  static const std::regex ordinal(R"(^(\d{1,12})(?:st|nd|rd|th)$)");
  static const std::regex decade(R"(^'?(\d{2,4})s$)");
  static const std::regex clock(R"(^(\d{1,2}):(\d{2})(am|pm)?$)");
  static const std::regex plain("^" + num + "$");
  std::smatch m;
  if (std::regex_match(t, m, currency)) return currency_readings(*currency_of(m[1]), m[2], m[3], magnitude_word(m[4]));
  if (std::regex_match(t, m, percent)) return with_suffix(number_readings(m[1], m[2]), {"percent"});
  if (std::regex_match(t, m, degrees)) return with_suffix(number_readings(m[1], m[2]), {"degrees"});
  if (std::regex_match(t, m, ordinal)) return std::vector<Words>{ordinal_words(std::stoull(m[1]))};
  if (std::regex_match(t, m, decade)) {
    // Each reading keeps its words and only the last is made plural: "1980s" becomes "nineteen
    // eighties" and "one thousand nine hundred eighties".
    auto readings = number_readings(m[1]);
    for (auto& r : readings) r.back() = plural_of(r.back());
    return readings;
  }
  if (std::regex_match(t, m, clock)) {
    unsigned minutes = unsigned(std::stoul(m[2]));
    Words hour = two_digit(unsigned(std::stoul(m[1])) % 100);
    // The suffix is said as two letters, so "9:05pm" becomes "nine oh five p m". On the full hour
    // there is a second reading with "o'clock" before the suffix.
    Words suffix = m[3].length() ? Words{std::string(1, m[3].str()[0]), "m"} : Words{};
    if (minutes == 0) return std::vector<Words>{join(hour, suffix), join(join(hour, {"o'clock"}), suffix)};
    Words mins = minutes < 10 ? Words{"oh", kOnes[minutes]} : two_digit(minutes);
    return std::vector<Words>{join(join(hour, mins), suffix)};
  }
  if (std::regex_match(t, m, plain)) return with_year_hundreds(number_readings(m[1], m[2]), m[1], m[2]);
  return std::nullopt;
}

// Letters and marks that do not come apart into a plain letter and an accent.
const std::map<char16_t, const char*>& folds() {
  static const std::map<char16_t, const char*> table = {
      {0x2018, "'"},  {0x2019, "'"}, {0x02bc, "'"}, {0x0060, "'"}, {0x00b4, "'"}, {0x00df, "ss"}, {0x00e6, "ae"},
      {0x0153, "oe"}, {0x00f8, "o"}, {0x0142, "l"}, {0x0111, "d"}, {0x00f0, "d"}, {0x00fe, "th"}, {0x0131, "i"}};
  return table;
}

// Lower case, accents and ligatures folded, typographic apostrophes made plain.
std::string fold(const std::string& written) {
  // Decomposition splits an accented letter into a base letter and a combining mark, which the
  // loop drops: "é" ends as "e". Lowering the case before the table lookup lets the table list
  // small letters alone; a capital "Ø" is found as "ø".
  QString s = QString::fromUtf8(written).normalized(QString::NormalizationForm_KD).toLower();
  QString out;
  for (QChar c : s) {
    if (c.category() == QChar::Mark_NonSpacing) continue;
    auto it = folds().find(c.unicode());
    if (it != folds().end())
      out += QLatin1String(it->second);
    else
      out += c;
  }
  return out.toStdString();
}

bool is_letter(char c) { return c >= 'a' && c <= 'z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Currency symbols, percent and degree signs are multi-byte; they stay with the number they mark.
bool number_mark_at(const std::string& s, std::size_t i) {
  // compare cuts its length at the end of the string, so a mark broken off there does not match
  // and nothing is read past it. The position must not lie beyond the end.
  static const char* marks[] = {"$", "%", "\xc2\xa3", "\xe2\x82\xac", "\xc2\xa5", "\xc2\xb0"};
  for (const char* m : marks)
    if (s.compare(i, std::char_traits<char>::length(m), m) == 0) return true;
  return false;
}

// Drops what is not said before and after a piece: quotes, brackets, dots, commas.
std::string trim_piece(const std::string& s) {
  std::size_t b = 0, e = s.size();
  // What may open a piece. An apostrophe counts only before a digit, which keeps the one in "'80s"
  // and drops an opening quote.
  auto said_first = [&](std::size_t i) {
    return is_letter(s[i]) || is_digit(s[i]) || s[i] == '&' || s[i] == '+' || s[i] == '@' || number_mark_at(s, i) ||
           (s[i] == '\'' && i + 1 < e && is_digit(s[i + 1]));
  };
  while (b < e && !said_first(b)) ++b;
  // Works back byte by byte, so a closing quote of several bytes is dropped in several steps. The
  // degree sign has to be recognised as a pair, since neither of its bytes is a letter or a digit.
  while (e > b) {
    char c = s[e - 1];
    if (is_letter(c) || is_digit(c) || c == '%' || c == '&' || c == '+') break;
    if (e - b >= 2 && s.compare(e - 2, 2, "\xc2\xb0") == 0) break;  // degree sign
    --e;
  }
  return s.substr(b, e - b);
}

// A piece without a number shape: runs of letters (apostrophes inside kept) and runs of digits.
std::vector<Words> plain_piece_readings(const std::string& piece) {
  // The whole piece must be an abbreviation; this is where "dr" gets both "doctor" and "drive".
  // Otherwise the piece yields one reading at most.
  if (auto it = aliases().find(piece); it != aliases().end()) return it->second;
  Words words;
  std::size_t i = 0;
  while (i < piece.size()) {
    std::size_t j = i;
    if (is_letter(piece[i])) {
      // An apostrophe joins only when a letter follows it, so "don't" stays one word.
      while (j < piece.size() &&
             (is_letter(piece[j]) || (piece[j] == '\'' && j + 1 < piece.size() && is_letter(piece[j + 1]))))
        ++j;
      words.push_back(piece.substr(i, j - i));
    } else if (is_digit(piece[i])) {
      while (j < piece.size() && is_digit(piece[j])) ++j;
      // Digits inside a mixed piece contribute their usual reading alone: "mp3" becomes "mp",
      // "three".
      words = join(words, number_readings(piece.substr(i, j - i)).front());
    } else {
      ++j;
    }
    i = j;
  }
  if (words.empty()) return {};
  return {words};
}

// Splits a folded word at dashes, slashes and other joiners, keeping number marks, decimal points,
// grouping commas and clock colons with their digits.
std::vector<std::string> pieces_of(const std::string& s) {
  std::vector<std::string> out;
  std::string cur;
  auto flush = [&] {
    if (!cur.empty()) out.push_back(cur);
    cur.clear();
  };
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    // Tells the comma in "10,000" and the colon in "9:30" from punctuation. The bounds are tested
    // first, so the neighbours exist when they are read.
    const bool between_digits = i > 0 && i + 1 < s.size() && is_digit(s[i - 1]) && is_digit(s[i + 1]);
    // Bytes from 0x80 up are kept so that no multi-byte character is cut. An em dash therefore
    // does not split here; plain_piece_readings passes over it and still reads the words on both
    // sides. A dot is kept once the piece has begun, for piece_readings to deal with.
    if (is_letter(c) || is_digit(c) || c == '\'' || c == '&' || c == '+' || c == '@' || number_mark_at(s, i) ||
        static_cast<unsigned char>(c) >= 0x80 || ((c == '.' || c == ',' || c == ':') && between_digits) ||
        (c == '.' && !cur.empty())) {
      cur += c;
    } else {
      flush();
    }
  }
  flush();
  return out;
}

// "$380 million" is read "three hundred eighty million dollars": a currency amount followed by a
// magnitude word is one reading, the unit after the magnitude.
std::optional<std::vector<Words>> amount_with_magnitude(const std::string& amount, const std::string& next) {
  static const std::regex currency("^(\\$|\xc2\xa3|\xe2\x82\xac|\xc2\xa5)(\\d{1,3}(?:,\\d{3})+|\\d+)(?:\\.(\\d+))?$");
  static const std::regex magnitude("^(thousand|million|billion|trillion)$");
  std::smatch m, g;
  // The words come in as written, so both are folded and trimmed here. That is how "million." at
  // the end of a sentence still matches.
  const std::string a = trim_piece(fold(amount)), n = trim_piece(fold(next));
  if (!std::regex_match(a, m, currency) || !std::regex_match(n, g, magnitude)) return std::nullopt;
  const Currency cur = *currency_of(m[1].str());
  const std::vector<Words> numbers = number_readings(m[2].str(), m[3].str());
  std::vector<Words> out;
  // The readings with the unit come first, so the front one is the usual. "$1.5 million" gives
  // "one point five million dollars", "one and a half million dollars", then both without
  // "dollars".
  for (const auto& r : numbers) add_unique(out, join(r, {g[1].str(), cur.units}));
  for (const auto& r : numbers) add_unique(out, join(r, {g[1].str()}));
  return out;
}

// Readings of one piece; dots that are not decimal points split it further ("u.s." -> "u s").
std::vector<Words> piece_readings(const std::string& raw) {
  std::string piece = trim_piece(raw);
  if (piece.empty()) return {};
  // Number shapes go before the split at dots, or the decimal point of "3.5" would be lost.
  // "3.5.1" fits no shape and is split into "three", "five", "one".
  if (auto numeric = numeric_readings(piece)) return *numeric;
  if (piece.find('.') == std::string::npos || aliases().count(piece)) return plain_piece_readings(piece);
  Words words;
  std::size_t start = 0;
  while (start <= piece.size()) {
    std::size_t dot = piece.find('.', start);
    std::string part = piece.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (!part.empty()) {
      // The part holds no dot, so this recursion goes one level deep.
      auto r = piece_readings(part);
      if (!r.empty()) words = join(words, r.front());
    }
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  if (words.empty()) return {};
  return {words};
}

}  // namespace

// Names the largest scale that fits, then handles the quotient and the remainder by recursion.
// 1234567 is "one million", then "two hundred thirty four thousand", then "five hundred sixty
// seven". The scales must stay in falling order: that keeps each quotient below 1000.
Words cardinal_words(std::uint64_t n) {
  if (n < 100) return two_digit(unsigned(n));
  if (n < 1000) {
    Words out{kOnes[n / 100], "hundred"};
    return n % 100 ? join(out, cardinal_words(n % 100)) : out;
  }
  static const std::pair<std::uint64_t, const char*> scales[] = {
      {1000000000ull, "billion"}, {1000000ull, "million"}, {1000ull, "thousand"}};
  if (n >= 1000000000000ull) return digit_words(std::to_string(n));
  for (const auto& [scale, name] : scales) {
    if (n >= scale) {
      Words out = join(cardinal_words(n / scale), {name});
      return n % scale ? join(out, cardinal_words(n % scale)) : out;
    }
  }
  return digit_words(std::to_string(n));
}

// Changes only the last word of the cardinal: 21 is "twenty first", 20 is "twentieth", 100 is "one
// hundredth".
Words ordinal_words(std::uint64_t n) {
  static const std::map<std::string, std::string> irregular = {
      {"one", "first"},    {"two", "second"}, {"three", "third"},   {"five", "fifth"},
      {"eight", "eighth"}, {"nine", "ninth"}, {"twelve", "twelfth"}};
  Words w = cardinal_words(n);
  std::string& last = w.back();
  if (auto it = irregular.find(last); it != irregular.end())
    last = it->second;
  else if (last.back() == 'y')
    last = last.substr(0, last.size() - 1) + "ieth";
  else
    last += "th";
  return w;
}

std::vector<Words> spoken_readings(const std::string& written) {
  const std::string folded = fold(written);
  const std::vector<std::string> pieces = pieces_of(folded);
  // A word of one piece keeps all its readings. With several pieces only the usual reading of each
  // is used, so alternatives do not multiply: "1999-2000" has the single reading "nineteen ninety
  // nine two thousand".
  if (pieces.size() == 1) return piece_readings(pieces.front());
  // Several pieces ("10,000-strong"): the usual reading of each, one after the other.
  Words words;
  for (const auto& p : pieces) {
    auto r = piece_readings(p);
    if (!r.empty()) words = join(words, r.front());
  }
  if (words.empty()) return {};
  return {words};
}

bool ends_sentence(const std::string& written) {
  std::string s = fold(written);
  // Closing quotes and brackets after the full stop do not count.
  while (!s.empty()) {
    unsigned char c = s.back();
    if (c == '"' || c == '\'' || c == ')' || c == ']' || c == '}') {
      s.pop_back();
    } else if (s.size() >= 3 &&
               (s.compare(s.size() - 3, 3, "\xe2\x80\x9d") == 0 || s.compare(s.size() - 3, 3, "\xe2\x80\x99") == 0)) {
      s.resize(s.size() - 3);
    } else if (s.size() >= 2 && s.compare(s.size() - 2, 2, "\xc2\xbb") == 0) {
      s.resize(s.size() - 2);
    } else {
      break;
    }
  }
  if (s.size() >= 3 && s.compare(s.size() - 3, 3, "\xe2\x80\xa6") == 0) return true;  // ellipsis
  if (s.empty()) return false;
  char last = s.back();
  if (last == '!' || last == '?') return true;
  // From here on the word ends in a full stop, and what remains is whether that stop belongs to an
  // abbreviation.
  if (last != '.') return false;
  std::string core = trim_piece(s);
  if (core.size() == 1 && is_letter(core[0])) return false;  // an initial: "J."
  if (aliases().count(core)) return core == "etc";
  // A stop after a word without inner dots closes the sentence. With inner dots, a short form
  // ending in a letter does not: "U.S." leaves "u.s", three characters, and the sentence goes on,
  // while "3.5." ends in a digit and closes it.
  return core.find('.') == std::string::npos || !is_letter(core.back()) || core.size() > 4;
}

SpokenScript spoken_script(const std::vector<std::string>& written_words) {
  SpokenScript out;
  Words sentence;
  // Positions count spoken words of the current sentence, not written ones, and are valid only
  // until that sentence is closed.
  struct Alternative {
    std::size_t at;  // where the usual reading starts in the sentence
    std::size_t length;
    Words words;
  };
  std::vector<Alternative> alternatives;
  // Cuts the variants out of the sentence before moving it away. In "in 1999 the war ended." the
  // usual reading starts at 1 and is 3 words long, so the cut runs from 0 to 6 and gives "in one
  // thousand nine hundred ninety nine the war".
  auto close_sentence = [&] {
    for (const auto& alt : alternatives) {
      // The test avoids wrapping below zero when the reading starts within the first two words.
      std::size_t from = alt.at >= 2 ? alt.at - 2 : 0;
      std::size_t to = std::min(sentence.size(), alt.at + alt.length + 2);
      Words v(sentence.begin() + from, sentence.begin() + alt.at);
      v = join(v, alt.words);
      v.insert(v.end(), sentence.begin() + alt.at + alt.length, sentence.begin() + to);
      out.variants.push_back(std::move(v));
    }
    alternatives.clear();
    if (!sentence.empty()) out.sentences.push_back(std::move(sentence));
    sentence.clear();
  };
  for (std::size_t i = 0; i < written_words.size(); ++i) {
    const std::string& written = written_words[i];
    auto readings = spoken_readings(written);
    // An amount that closes its sentence is not joined to the word after it, which belongs to the
    // next one.
    if (i + 1 < written_words.size() && !ends_sentence(written)) {
      if (auto pair = amount_with_magnitude(written, written_words[i + 1])) {
        readings = *pair;
        ++i;  // the magnitude word is read with the amount
      }
    }
    if (!readings.empty()) {
      // Recorded before the usual reading is appended, so sentence.size() is the place where that
      // reading will start.
      for (std::size_t k = 1; k < readings.size(); ++k)
        alternatives.push_back({sentence.size(), readings.front().size(), readings[k]});
      sentence = join(sentence, readings.front());
    }
    // Looks at index i again rather than at written: after a joined amount i stands on the
    // magnitude word, which carries the full stop in "$380 million."
    if (ends_sentence(written_words[i])) close_sentence();
  }
  // Closes a last sentence without a final stop. If nothing is pending it adds nothing.
  close_sentence();
  return out;
}

Words vocabulary(const SpokenScript& script) {
  // Variants count too, because a word such as "drive" for "Dr." may occur in no sentence.
  std::set<std::string> all;
  for (const auto* list : {&script.sentences, &script.variants})
    for (const auto& s : *list) all.insert(s.begin(), s.end());
  return Words(all.begin(), all.end());
}

}  // namespace shell::speech
