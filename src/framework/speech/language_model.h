// A trigram language model of a script's spoken sentences, as ARPA text for the decoder.
// Absolute discounting, interpolated with the lower orders and written in back-off form, so that
// the script's own word order is likely and any other order of its words still possible.
#pragma once

#include <string>
#include <vector>

#include "framework/speech/spoken_words.h"

namespace shell::speech {

struct LanguageModelShape {
  double discount = 0.3;  // taken from every seen n-gram's count, for the lower orders
};

std::string trigram_arpa(const std::vector<Words>& sentences, const LanguageModelShape& shape = {});

}  // namespace shell::speech
