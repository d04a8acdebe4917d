/*
 * Builds the text of a trigram model from a list of sentences. count gathers n-gram counts and,
 * for each history, its total and its distinct continuations; probabilities are then computed from
 * unigrams up, since each order mixes in the one below. The sections are printed last, in log10.
 */
#include "framework/speech/language_model.h"

#include <cmath>
#include <cstdio>
#include <map>
#include <set>

namespace shell::speech {
namespace {

constexpr const char* kStart = "<s>";
constexpr const char* kEnd = "</s>";

using Gram = std::vector<std::string>;

struct Counts {
  std::map<Gram, double> grams[3];  // by order - 1
  std::map<Gram, double> total[2];  // history (order 1, 2) -> count of n-grams that continue it
  std::map<Gram, double> kinds[2];  // history -> number of distinct continuations
};

// The sentence "a b" becomes <s> a b </s>, giving 3 unigrams, 3 bigrams and 2 trigrams.
Counts count(const std::vector<Words>& sentences) {
  Counts c;
  for (const auto& s : sentences) {
    Gram seq{kStart};
    seq.insert(seq.end(), s.begin(), s.end());
    seq.push_back(kEnd);
    for (std::size_t i = 0; i < seq.size(); ++i) {
      for (std::size_t n = 1; n <= 3 && n <= i + 1; ++n) {
        Gram g(seq.begin() + (i + 1 - n), seq.begin() + i + 1);
        // The start marker is only ever a history, so it takes no share of the unigram
        // probability.
        if (n == 1 && g[0] == kStart) continue;
        // The old count is 0 only at the first sighting, so kinds counts distinct continuations
        // while total counts every occurrence.
        if (c.grams[n - 1][g]++ == 0 && n > 1) c.kinds[n - 2][Gram(g.begin(), g.end() - 1)]++;
        if (n > 1) c.total[n - 2][Gram(g.begin(), g.end() - 1)]++;
      }
    }
  }
  return c;
}

std::string number(double log10_value) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6f", log10_value);
  return buf;
}

std::string joined(const Gram& g) {
  std::string out;
  for (const auto& w : g) out += (out.empty() ? "" : " ") + w;
  return out;
}

}  // namespace

std::string trigram_arpa(const std::vector<Words>& sentences, const LanguageModelShape& shape) {
  const Counts c = count(sentences);
  const double d = shape.discount;

  // Unigrams: relative frequencies; the vocabulary is closed (the script's words and nothing else).
  double tokens = 0;
  for (const auto& [g, n] : c.grams[0]) tokens += n;
  std::map<std::string, double> p1;
  for (const auto& [g, n] : c.grams[0]) p1[g[0]] = n / tokens;

  // Back-off weight of a history: the mass its discounts freed.
  auto gamma = [&](int order, const Gram& h) {
    auto t = c.total[order - 1].find(h);
    if (t == c.total[order - 1].end()) return 1.0;
    // A history seen 4 times with 2 different continuations and discount 0.3 gives 0.3 * 2 / 4 =
    // 0.15.
    return d * c.kinds[order - 1].at(h) / t->second;
  };
  std::map<Gram, double> p2;
  for (const auto& [g, n] : c.grams[1]) {
    Gram h{g[0]};
    // For sentences "a b" and "a c", P(b after a) is (1 - 0.3) / 2 + 0.3 * 1/6 = 0.40.
    p2[g] = (n - d) / c.total[0].at(h) + gamma(1, h) * p1.at(g[1]);
  }
  std::map<Gram, double> p3;
  for (const auto& [g, n] : c.grams[2]) {
    Gram h{g[0], g[1]};
    p3[g] = (n - d) / c.total[1].at(h) + gamma(2, h) * p2.at(Gram{g[1], g[2]});
  }

  std::string out = "\\data\\\n";
  // One more than p1 holds, for the start marker added to the list below; the header must match
  // the lines printed.
  out += "ngram 1=" + std::to_string(p1.size() + 1) + "\n";
  out += "ngram 2=" + std::to_string(p2.size()) + "\n";
  out += "ngram 3=" + std::to_string(p3.size()) + "\n\n\\1-grams:\n";
  std::set<std::string> words;
  for (const auto& [w, p] : p1) words.insert(w);
  words.insert(kStart);
  for (const auto& w : words) {
    const bool start = w == kStart;
    // The start marker has no entry in p1, so it gets the customary -99 for a zero probability,
    // but still needs a line to carry its back-off weight.
    out += (start ? "-99.000000" : number(std::log10(p1.at(w)))) + " " + w;
    if (w != kEnd) out += " " + number(std::log10(gamma(1, Gram{w})));
    out += "\n";
  }
  out += "\n\\2-grams:\n";
  for (const auto& [g, p] : p2) {
    out += number(std::log10(p)) + " " + joined(g);
    // Nothing follows the end marker, so such a bigram is never a history and needs no weight.
    if (g[1] != kEnd) out += " " + number(std::log10(gamma(2, g)));
    out += "\n";
  }
  out += "\n\\3-grams:\n";
  for (const auto& [g, p] : p3) out += number(std::log10(p)) + " " + joined(g) + "\n";
  out += "\n\\end\\\n";
  return out;
}

}  // namespace shell::speech
