// The stand-in's analysis of a transcript: a plain extractive reading, the same every time
// for the same text, so that the whole road from recording to analysis works offline.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillbay::remote_service {

inline constexpr std::string_view kAnalysisModel = "local-extractive";

struct Analysis {
  std::string recap;
  std::vector<std::string> problems;
  std::vector<std::string> exercises;
  std::string model;
};

// Passages of the transcript as texts of words joined by single blanks. Sentences end at
// '.', '!', '?' or an ellipsis; text without any such end (speech recognition writes none)
// and sentences longer than kMaxPassageWords are cut into near-equal pieces of at most
// kChunkWords words.
inline constexpr std::size_t kMaxPassageWords = 40;
inline constexpr std::size_t kChunkWords = 20;
std::vector<std::string> split_passages(std::string_view transcript);

// recap: the opening passages up to kRecapWords words ("..." marks a cut);
// problems: up to kMaxProblems passages holding a cue of difficulty ("don't understand",
// "confused", "wrong", "mistake", "difficult", "struggle", "forgot", "not sure" and their
// close forms), each once, in order; exercises: one practice item per problem, chosen by
// its cue, or one general review item when there is no problem.
inline constexpr std::size_t kRecapWords = 40;
inline constexpr std::size_t kMaxProblems = 8;
Analysis analyze_transcript(std::string_view transcript);

}  // namespace quillbay::remote_service
