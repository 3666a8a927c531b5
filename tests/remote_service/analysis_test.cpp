/*
 * Tests the two text functions behind the analysis endpoint. split_passages cuts a transcript at
 * sentence marks. Where a piece has no marks or runs past 20 words, it cuts that piece into
 * near-equal word-count pieces instead. analyze_transcript works on those passages: the recap
 * comes from the opening passages, the passages holding a cue of difficulty become problems, each
 * problem gets one exercise, and the model name is fixed. The words and word_count helpers build
 * and measure unpunctuated word runs, so the length cases need no spelled-out text.
 */
#include "remote_service/analysis.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillbay::remote_service {
namespace {

// Joins count tokens word0, word1, ... with single blanks, so no two tokens are equal and none
// holds a sentence mark. words(3) is "word0 word1 word2" and words(0) is empty.
std::string words(std::size_t count, const std::string& word = "word") {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += (i ? " " : "") + word + std::to_string(i);
  return out;
}

// Counts runs of characters other than ' '. Only a space is blank here, so a tab or line end would
// join two words. "a  b" gives 2, because the second space leaves in_word false without counting.
std::size_t word_count(const std::string& text) {
  std::size_t count = 0;
  bool in_word = false;
  for (char c : text) {
    bool blank = c == ' ';
    if (!blank && !in_word) ++count;
    in_word = !blank;
  }
  return count;
}

TEST(SplitPassages, ByPunctuationWhereThereIsSome) {
  struct Case {
    std::string name;
    std::string text;
    std::vector<std::string> passages;
  };
  const std::vector<Case> cases = {
      {"empty", "", {}},
      {"blanks only", " \n\t ", {}},
      {"sentences", "One two. Three? Four!  Five", {"One two.", "Three?", "Four!", "Five"}},
      {"blanks and line ends collapse", "One\n\ntwo.\r\nThree  four.", {"One two.", "Three four."}},
      {"closing quote after the mark", "He said \"no.\" Then left.", {"He said \"no.\"", "Then left."}},
      {"ellipsis", "Well\xE2\x80\xA6 maybe.", {"Well\xE2\x80\xA6", "maybe."}},
      {"mark inside a word does not end", "Use 3.5 cups. Done.", {"Use 3.5 cups.", "Done."}},
  };
  // The whole passage vector is compared, so order, trimming and blank collapsing all matter; the
  // case name tells which case failed.
  for (const Case& c : cases) EXPECT_EQ(split_passages(c.text), c.passages) << c.name;
}

TEST(SplitPassages, ByLengthWithoutPunctuation) {
  // Speech recognition gives words only: near-equal pieces of at most 20 words.
  const std::vector<std::pair<std::size_t, std::vector<std::size_t>>> cases = {
      {1, {1}}, {20, {20}}, {21, {10, 11}}, {45, {15, 15, 15}}, {61, {15, 15, 15, 16}}};
  // Each expected list follows from ceil(total / 20) pieces of near-equal size, with the larger
  // pieces last. For example, 21 words need 2 pieces, 10 and 11, and 61 words need 4 pieces, 15,
  // 15, 15 and 16.
  for (const auto& [total, sizes] : cases) {
    auto passages = split_passages(words(total));
    ASSERT_EQ(passages.size(), sizes.size()) << total;
    for (std::size_t i = 0; i < sizes.size(); ++i) EXPECT_EQ(word_count(passages[i]), sizes[i]) << total;
  }
  // A punctuated text with one over-long sentence cuts only that sentence by length.
  auto mixed = split_passages("Short one. " + words(50) + ".");
  // "Short one." stays whole, and the 50-word sentence needs ceil(50 / 20) = 3 pieces, giving four
  // passages. Only the total of the three pieces is pinned, not how they divide.
  ASSERT_EQ(mixed.size(), 4u);
  EXPECT_EQ(mixed[0], "Short one.");
  EXPECT_EQ(word_count(mixed[1]) + word_count(mixed[2]) + word_count(mixed[3]), 50u);
}

TEST(AnalyzeTranscript, FindsEachCueOfDifficulty) {
  struct Case {
    std::string sentence;
    std::string exercise_start;
  };
  const std::vector<Case> cases = {
      {"I don't understand the chain rule.", "Explain this point again"},
      {"I don\xE2\x80\x99t understand the chain rule.", "Explain this point again"},
      {"I do not understand limits.", "Explain this point again"},
      {"He was confused by negative exponents.", "Explain this point again"},
      {"Ratios are confusing.", "Explain this point again"},
      {"She is not sure about the sign.", "Explain this point again"},
      {"The second answer was wrong.", "Redo a similar problem"},
      {"Several mistakes with carrying.", "Redo a similar problem"},
      {"Word problems are difficult for her.", "Practise an easier version"},
      {"Long division is a difficulty.", "Practise an easier version"},
      {"He struggled with the proof.", "Practise an easier version"},
      {"She struggles to start an essay.", "Practise an easier version"},
      {"He forgot the quadratic formula.", "Recall this from memory"},
      {"I always forget the units.", "Recall this from memory"},
  };
  // Each cue sentence sits between two neutral sentences, so the only problem must be exactly that
  // passage. Its exercise must open with the fixed words for its kind of cue and quote the
  // problem, checked by its first ten characters.
  for (const Case& c : cases) {
    Analysis analysis =
        analyze_transcript("We started with a warm-up. " + c.sentence + " Then we stopped.");
    ASSERT_EQ(analysis.problems, std::vector<std::string>{c.sentence}) << c.sentence;
    ASSERT_EQ(analysis.exercises.size(), 1u) << c.sentence;
    EXPECT_TRUE(analysis.exercises[0].starts_with(c.exercise_start)) << analysis.exercises[0];
    EXPECT_NE(analysis.exercises[0].find(c.sentence.substr(0, 10)), std::string::npos)
        << analysis.exercises[0];
  }
}

TEST(AnalyzeTranscript, IgnoresLookAlikesAndCuesInsideOtherWords) {
  // Each text holds a look-alike but no cue: "right" for "wrong", "understand" without a negation,
  // and cue letters inside other words ("not" in "Nothing", "sure" in "unsure", "Forg" in
  // "Forgo"). So cues must match whole words. With no problem, the single exercise is the general
  // review.
  for (const std::string text : {"The answer was right. We understand it now.", "Nothing unsure here.",
                                 "I am sure of it. She understands.", "Forgo the break."}) {
    Analysis analysis = analyze_transcript(text);
    EXPECT_TRUE(analysis.problems.empty()) << text;
    ASSERT_EQ(analysis.exercises.size(), 1u) << text;
    EXPECT_TRUE(analysis.exercises[0].starts_with("Review the main points")) << text;
  }
}

TEST(AnalyzeTranscript, RecapIsTheOpeningShortened) {
  EXPECT_EQ(analyze_transcript("").recap, "The transcript is empty.");
  EXPECT_EQ(analyze_transcript("Short lesson. All done.").recap, "Short lesson. All done.");

  // Whole sentences up to 40 words.
  std::string first = words(15, "a") + ".";
  std::string second = words(20, "b") + ".";
  std::string third = words(10, "c") + ".";
  // 15 + 20 = 35 words fit within 40, but the third sentence would bring the total to 45. So the
  // recap stops after the second whole sentence.
  EXPECT_EQ(analyze_transcript(first + " " + second + " " + third).recap, first + " " + second);

  // Unpunctuated speech: the first pieces, marked as cut.
  Analysis speech = analyze_transcript(words(100));
  // 100 unpunctuated words split into five 20-word pieces. The first two pieces make exactly
  // words(40), and " ..." marks the cut.
  EXPECT_EQ(speech.recap, words(40) + " ...");
}

TEST(AnalyzeTranscript, UnpunctuatedSpeechYieldsItsPieceAroundTheCue) {
  // 25 + 8 + 25 = 58 unpunctuated words, cut by length into three pieces. The problem is the one
  // piece holding "not sure", not the whole text.
  std::string text = words(25) + " i am not sure how fractions work " + words(25, "x");
  Analysis analysis = analyze_transcript(text);
  ASSERT_EQ(analysis.problems.size(), 1u);
  EXPECT_NE(analysis.problems[0].find("not sure"), std::string::npos);
  EXPECT_LE(word_count(analysis.problems[0]), 20u);
  EXPECT_EQ(analysis.model, "local-extractive");
}

TEST(AnalyzeTranscript, ProblemsAreUniqueInOrderAndBounded) {
  std::string text = "I forgot it. Fine. I forgot it. That was wrong.";
  Analysis analysis = analyze_transcript(text);
  EXPECT_EQ(analysis.problems, (std::vector<std::string>{"I forgot it.", "That was wrong."}));
  EXPECT_EQ(analysis.exercises.size(), 2u);

  std::string many;
  // Twenty sentences, each with the cue "Mistake". Only the first kMaxProblems are kept, starting
  // from number 0, and the exercises are bounded the same way.
  for (int i = 0; i < 20; ++i) many += "Mistake number " + std::to_string(i) + ". ";
  Analysis bounded = analyze_transcript(many);
  ASSERT_EQ(bounded.problems.size(), kMaxProblems);
  EXPECT_EQ(bounded.problems.front(), "Mistake number 0.");
  EXPECT_EQ(bounded.exercises.size(), kMaxProblems);
}

TEST(AnalyzeTranscript, LongProblemsAreQuotedShortInTheirExercise) {
  // A 24-word problem is quoted in its exercise only by its start, and " ..." is placed before the
  // closing quote.
  std::string sentence = "She made a mistake " + words(20) + ".";
  Analysis analysis = analyze_transcript(sentence);
  ASSERT_EQ(analysis.exercises.size(), 1u);
  EXPECT_NE(analysis.exercises[0].find("\"She made a mistake word0"), std::string::npos);
  EXPECT_TRUE(analysis.exercises[0].ends_with(" ...\"")) << analysis.exercises[0];
}

}  // namespace
}  // namespace quillbay::remote_service
