// What the recogniser expects to hear: a script's written words as spoken words (numbers, symbols
// and abbreviations written out), its sentences, and the trigram model built from them.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>

#include "framework/speech/language_model.h"
#include "framework/speech/pronunciations.h"
#include "framework/speech/result_list.h"
#include "framework/speech/spoken_words.h"

namespace shell::speech {
namespace {

// Follows a script from its written words to what the recogniser is given: spoken readings,
// sentences with variants, a trigram model and a pronunciation dictionary. Each stage is called
// directly with small inputs, so a failure points at one stage and no state passes between tests.
// Word lists are joined into strings for comparison, and the model's text is parsed back so that
// its probabilities can be summed. The order of readings matters, since the first is taken as the
// usual one and goes into the sentences. One test needs a working espeak on the machine.
std::string usual(const std::string& written) {
  auto r = spoken_readings(written);
  // The empty check guards front(), and the marker tells a word with nothing to say from one read
  // as empty text.
  return r.empty() ? "<none>" : joined_words(r.front());
}

// Keeps the order of the readings, so the expectations below also fix which one comes first.
std::vector<std::string> all_readings(const std::string& written) {
  std::vector<std::string> out;
  for (const auto& r : spoken_readings(written)) out.push_back(joined_words(r));
  return out;
}

TEST(SpokenWords, WrittenWordsAsTheyAreSaid) {
  // Four digits can be read as a year or as a plain number: 1999 goes in pairs, 1905 takes "oh",
  // while 2007 and 1500 are read as numbers. Leading zeros make 007 single digits. The pound sign
  // and its 20 are separate literals because a hex escape would otherwise take in the digits after
  // it.
  const std::pair<const char*, const char*> cases[] = {
      {"Hello,", "hello"},
      {"\xe2\x80\x9cQuillane\xe2\x80\x99s", "quillane's"},  // curly quotes
      {"don't", "don't"},
      {"na\xc3\xafve", "naive"},
      {"42", "forty two"},
      {"7", "seven"},
      {"117", "one hundred seventeen"},
      {"1999", "nineteen ninety nine"},
      {"1905", "nineteen oh five"},
      {"2007", "two thousand seven"},
      {"2021", "twenty twenty one"},
      {"1500", "one thousand five hundred"},
      {"15,000", "fifteen thousand"},
      {"1,000,000", "one million"},
      {"007", "zero zero seven"},
      {"3.5", "three point five"},
      {"2nd", "second"},
      {"21st", "twenty first"},
      {"40th", "fortieth"},
      {"12th", "twelfth"},
      {"10%", "ten percent"},
      {"30\xc2\xb0", "thirty degrees"},
      {"$5", "five dollars"},
      {"$1", "one dollar"},
      {"$5.50", "five dollars fifty cents"},
      {"$3m", "three million dollars"},
      {"\xc2\xa3"
       "20",
       "twenty pounds"},
      {"1990s", "nineteen nineties"},
      {"'90s", "nineties"},
      {"10:30", "ten thirty"},
      {"9:05pm", "nine oh five p m"},
      {"Dr.", "doctor"},
      {"Mr", "mister"},
      {"etc.", "et cetera"},
      {"&", "and"},
      {"U.S.", "u s"},
      {"COVID-19", "covid nineteen"},
      {"10,000-strong", "ten thousand strong"},
      {"mp3", "mp three"},
      {"\xe2\x80\x94", "<none>"},  // an em dash alone says nothing
      {"...", "<none>"},
  };
  for (const auto& [written, said] : cases) EXPECT_EQ(usual(written), said) << written;
}

TEST(SpokenWords, NumbersKeepTheirOtherReadings) {
  EXPECT_EQ(all_readings("1999"),
            (std::vector<std::string>{"nineteen ninety nine", "one thousand nine hundred ninety nine",
                                      "nineteen hundred ninety nine", "nineteen hundred and ninety nine"}));
  // The full stop belongs to the sentence, so it must not change the readings of the number.
  EXPECT_EQ(all_readings("1905."), (std::vector<std::string>{"nineteen oh five", "one thousand nine hundred five",
                                                             "nineteen hundred five", "nineteen hundred and five"}));
  EXPECT_EQ(all_readings("$49"), (std::vector<std::string>{"forty nine dollars", "forty nine"}));
  EXPECT_EQ(all_readings("$1"), (std::vector<std::string>{"one dollar", "one"}));
  EXPECT_EQ(all_readings("$5.50"),
            (std::vector<std::string>{"five dollars fifty cents", "five fifty", "five dollars fifty"}));
  EXPECT_EQ(all_readings("117"), (std::vector<std::string>{"one hundred seventeen", "one hundred and seventeen"}));
  // With nothing after the hundreds there is no form with "and", unlike 1999, which has four
  // readings.
  EXPECT_EQ(all_readings("1500"), (std::vector<std::string>{"one thousand five hundred", "fifteen hundred"}));
  EXPECT_EQ(all_readings("2.5"), (std::vector<std::string>{"two point five", "two and a half"}));
  EXPECT_EQ(all_readings("9:00"), (std::vector<std::string>{"nine", "nine o'clock"}));
  EXPECT_EQ(all_readings("word"), (std::vector<std::string>{"word"}));
}

TEST(SpokenWords, SentenceEnds) {
  // A closing quote or bracket after the mark does not hide it. The full stop of a title or an
  // initial ends nothing, but that of "etc." does, and the point in 3.5 is inside the word.
  const std::pair<const char*, bool> cases[] = {
      {"night.", true},     {"night", false}, {"night,", false},        {"why?", true}, {"now!\xe2\x80\x9d", true},
      {"(quietly.)", true}, {"Dr.", false},   {"Mr.", false},           {"J.", false},  {"3.5", false},
      {"etc.", true},       {"1999.", true},  {"so\xe2\x80\xa6", true},
  };
  for (const auto& [written, ends] : cases) EXPECT_EQ(ends_sentence(written), ends) << written;
}

// Splits at whitespace only, so punctuation stays on its word and spoken_script can still see the
// sentence ends.
std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

TEST(SpokenWords, ScriptAsSentencesWithOtherReadingsInContext) {
  // "Dr." must not end the first sentence, "1999." must, and the dash adds no word to the second.
  SpokenScript s = spoken_script(split("Dr. Ash sold 117 boats in 1999. Then \xe2\x80\x94 quiet!"));
  ASSERT_EQ(s.sentences.size(), 2u);
  EXPECT_EQ(joined_words(s.sentences[0]), "doctor ash sold one hundred seventeen boats in nineteen ninety nine");
  EXPECT_EQ(joined_words(s.sentences[1]), "then quiet");
  std::vector<std::string> variants;
  for (const auto& v : s.variants) variants.push_back(joined_words(v));
  // Each variant swaps in one other reading with up to two spoken words on either side, not
  // crossing the sentence end. For 117 that is "ash sold" before and "boats in" after; for 1999,
  // at the end, only "boats in" before.
  EXPECT_EQ(variants, (std::vector<std::string>{"drive ash sold", "ash sold one hundred and seventeen boats in",
                                                "boats in one thousand nine hundred ninety nine",
                                                "boats in nineteen hundred ninety nine",
                                                "boats in nineteen hundred and ninety nine"}));
  // No sentence here contains "and"; it comes from variants such as "one hundred and seventeen",
  // so the vocabulary has to cover those too.
  EXPECT_EQ(vocabulary(s).front(), "and");

  // An amount followed by a magnitude word is read with the unit after the magnitude.
  s = spoken_script(split("It cost $2.5 million. Then $380 billion, and $4 apples."));
  ASSERT_EQ(s.sentences.size(), 2u);
  EXPECT_EQ(joined_words(s.sentences[0]), "it cost two point five million dollars");
  EXPECT_EQ(joined_words(s.sentences[1]), "then three hundred eighty billion dollars and four dollars apples");
  variants.clear();
  for (const auto& v : s.variants) variants.push_back(joined_words(v));
  // 2.5 has two readings, each with or without the unit. That makes four, and the usual one is
  // already in the sentence, which leaves three variants. The same holds for 380, and $4 adds one
  // more.
  EXPECT_EQ(variants, (std::vector<std::string>{
                          "it cost two and a half million dollars", "it cost two point five million",
                          "it cost two and a half million", "then three hundred and eighty billion dollars and four",
                          "then three hundred eighty billion and four",
                          "then three hundred and eighty billion and four", "dollars and four apples"}));
  // The empty millions and thousands add no words.
  EXPECT_EQ(cardinal_words(2000000017), split("two billion seventeen"));
  EXPECT_EQ(ordinal_words(101), split("one hundred first"));
}

// The model read back: n-gram -> (log10 probability, log10 back-off weight).
struct Arpa {
  // The key is the n-gram's words in order, so its length is the order of the n-gram.
  std::map<std::vector<std::string>, std::pair<double, double>> grams;
  std::map<int, std::size_t> declared;

  explicit Arpa(const std::string& text) {
    std::istringstream in(text);
    int order = 0;
    for (std::string line; std::getline(in, line);) {
      // In "ngram 2=15" the order is the character at 6 and the count starts at 8, so this reads
      // one-digit orders only.
      if (line.rfind("ngram ", 0) == 0) declared[line[6] - '0'] = std::stoul(line.substr(8));
      // A heading such as \2-grams: sets the order for the lines after it; a backslash line
      // without a digit leaves it alone.
      if (line.size() > 2 && line[0] == '\\' && std::isdigit(static_cast<unsigned char>(line[1])))
        order = line[1] - '0';
      if (line.empty() || line[0] == '\\' || order == 0) continue;
      std::istringstream fields(line);
      double p = 0, bow = 0;
      fields >> p;
      std::vector<std::string> words(order);
      for (auto& w : words) fields >> w;
      // An entry without a back-off weight leaves bow at 0, which is a factor of 1 once raised
      // from log10.
      fields >> bow;
      grams[words] = {p, bow};
    }
  }
  // Back-off probability of w after the history.
  double prob(std::vector<std::string> history, const std::string& w) const {
    std::vector<std::string> g = history;
    g.push_back(w);
    if (auto it = grams.find(g); it != grams.end()) return std::pow(10, it->second.first);
    // Ends the recursion: a word not even listed alone has no probability.
    if (history.empty()) return 0;
    double bow = 1;
    // A history the model does not list has no weight of its own, so the shorter history counts in
    // full.
    if (auto h = grams.find(history); h != grams.end()) bow = std::pow(10, h->second.second);
    // Drops the oldest word. If "fixed the view" is not listed, the result is the weight of "fixed
    // the" times the probability of "view" after "the".
    history.erase(history.begin());
    return bow * prob(history, w);
  }
};

TEST(LanguageModel, EveryHistorySumsToOneAndTheScriptOrderIsLikely) {
  const std::vector<Words> corpus = {split("the lamp kept turning"), split("the lamp room and the view"),
                                     split("fixed the lamp")};
  const Arpa lm(trigram_arpa(corpus));
  std::size_t counted[4] = {0, 0, 0, 0};
  for (const auto& [g, p] : lm.grams) counted[g.size()]++;
  EXPECT_EQ(lm.declared.at(1), counted[1]);
  EXPECT_EQ(lm.declared.at(2), counted[2]);
  EXPECT_EQ(lm.declared.at(3), counted[3]);

  std::vector<std::string> vocab;
  // <s> serves as history and is not a word to predict, so counting it would spoil the sums.
  for (const auto& [g, p] : lm.grams)
    if (g.size() == 1 && g[0] != "<s>") vocab.push_back(g[0]);
  // "view the" does not occur in the corpus, so it tests the fall to a shorter history; the other
  // pairs do occur.
  std::vector<std::vector<std::string>> histories = {
      {}, {"<s>"}, {"lamp"}, {"the", "lamp"}, {"<s>", "the"}, {"fixed", "the"}, {"view", "the"}};
  for (const auto& h : histories) {
    double sum = 0;
    for (const auto& w : vocab) sum += lm.prob(h, w);
    EXPECT_NEAR(sum, 1.0, 1e-4) << joined_words(h);
  }
  // After "fixed the", the script's next word is far likelier than any other.
  EXPECT_GT(lm.prob({"fixed", "the"}, "lamp"), 0.5);
  // "view" follows "the" only after "and" in the corpus, so here it has just the share left to
  // back-off.
  EXPECT_LT(lm.prob({"fixed", "the"}, "view"), 0.1);
}

TEST(Pronunciations, EspeakPhonemesInTheModelsPhones) {
  // Underscores part the phonemes and stress marks are dropped. One phoneme may give two phones,
  // as O@ gives AO R and n- gives AH N.
  const std::pair<const char*, const char*> cases[] = {
      {"z_'o@_v_a_T", "Z AO R V AE TH"}, {"k_w_'I_l_eI_n", "K W IH L EY N"}, {"'O@_v_a#_l_,I_n", "AO R V AH L IH N"},
      {"tS_'i:_z", "CH IY Z"},           {"dZ_'V_dZ", "JH AH JH"},           {"b_'V_?_n-", "B AH T AH N"},
      {"T_'3:_t#_i", "TH ER T IY"},      {"n_'u:_j_E_n", "N UW Y EH N"},
  };
  for (const auto& [espeak, phones] : cases) EXPECT_EQ(model_phones(espeak).value_or("<none>"), phones) << espeak;
  // Stress marks alone leave no phone, which gives no value rather than an empty string.
  EXPECT_FALSE(model_phones("'_,").has_value());

  EspeakPronouncer espeak;
  ASSERT_TRUE(espeak.ready());
  EXPECT_EQ(espeak.phones("Zorvath").value_or(""), "Z AO R V AE TH");
}

TEST(Pronunciations, DictionaryCutToTheWordsWithGuessesForTheRest) {
  // "lamps" checks that words are matched whole, as only "lamp" is asked for, and a(2) is a second
  // pronunciation that must come along with "a".
  std::istringstream full("a AH\na(2) EY\nlamp L AE M P\nlamps L AE M P S\nzebra Z IY B R AH\n");
  Dictionary d = cut_dictionary(full, {"a", "lamp", "zorvath", "xq"}, [](const std::string& w) {
    return w == "zorvath" ? std::optional<std::string>("Z AO R V AE TH") : std::nullopt;
  });
  EXPECT_EQ(d.text, "a AH\na(2) EY\nlamp L AE M P\nzorvath Z AO R V AE TH\n");
  // "a" is listed once although two of its lines were kept.
  EXPECT_EQ(d.from_model, (Words{"a", "lamp"}));
  EXPECT_EQ(d.guessed, (Words{"zorvath"}));
  EXPECT_EQ(d.missing, (Words{"xq"}));
}

}  // namespace
}  // namespace shell::speech
