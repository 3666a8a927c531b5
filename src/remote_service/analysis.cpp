/*
 * Splits a transcript on blanks into words that each carry a comparison key, groups word positions
 * into passages at sentence ends (or into near-equal chunks when no sentence end appears), and
 * builds the analysis from those passages: a recap from the leading ones, problems from those
 * holding a cue, and one exercise per problem. split_passages and analyze_transcript both go
 * through split_words and passage_ranges, so they see the same passages. Nothing outside a call is
 * kept, so the same text always gives the same result.
 */
#include "remote_service/analysis.hpp"

#include <algorithm>
#include <array>
#include <optional>

namespace quillbay::remote_service {
namespace {

// text goes into replies; key is only used for matching cues.
struct Word {
  std::string text;  // as written
  std::string key;   // lower case, outer punctuation removed, typographic apostrophe as '
};

enum class CueKind { Understanding, Error, Difficulty, Memory };

// The last word of a cue matches as a prefix, so "mistake" finds "mistakes" and "struggl"
// finds "struggle", "struggled" and "struggling"; earlier words must match whole.
struct Cue {
  // Unused trailing slots stay empty; size says how many words count.
  std::array<std::string_view, 3> words;
  std::size_t size;
  CueKind kind;
};

// At a given word the table is tried in order and the first match wins, so earlier entries take
// precedence over later ones starting at the same word.
constexpr Cue kCues[] = {
    {{"don't", "understand"}, 2, CueKind::Understanding},
    {{"dont", "understand"}, 2, CueKind::Understanding},
    {{"didn't", "understand"}, 2, CueKind::Understanding},
    {{"do", "not", "understand"}, 3, CueKind::Understanding},
    {{"not", "sure"}, 2, CueKind::Understanding},
    {{"confus"}, 1, CueKind::Understanding},
    {{"wrong"}, 1, CueKind::Error},
    {{"mistake"}, 1, CueKind::Error},
    {{"difficult"}, 1, CueKind::Difficulty},
    {{"struggl"}, 1, CueKind::Difficulty},
    {{"forgot"}, 1, CueKind::Memory},
    {{"forget"}, 1, CueKind::Memory},
};

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Only lower-case letters are tested because it runs on keys that are already lower-cased; bytes
// from 0x80 count as word characters so multi-byte UTF-8 letters are never cut in half.
bool is_word_char(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '\'' || c >= 0x80;
}

// Example: "(Wrong!)" lower-cases to "(wrong!)" and trims to "wrong"; "'forgot'" survives the
// first trim because ' is a word character and loses its quotes in the second; "Don’t" becomes
// "don't".
std::string make_key(std::string_view text) {
  std::string key;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text.substr(i, 3) == "\xE2\x80\x99") {  // right single quotation mark
      key.push_back('\'');
      // Together with the loop's ++i this skips all three bytes of the mark.
      i += 2;
      continue;
    }
    char c = text[i];
    key.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  std::size_t begin = 0, end = key.size();
  while (begin < end && !is_word_char(static_cast<unsigned char>(key[begin]))) ++begin;
  while (end > begin && !is_word_char(static_cast<unsigned char>(key[end - 1]))) --end;
  // Quotes around a word are not part of it.
  while (begin < end && key[begin] == '\'') ++begin;
  while (end > begin && key[end - 1] == '\'') --end;
  return key.substr(begin, end - begin);
}

// Only the six ASCII blanks separate words; empty or all-blank text gives no words.
std::vector<Word> split_words(std::string_view transcript) {
  std::vector<Word> words;
  std::size_t i = 0;
  while (i < transcript.size()) {
    while (i < transcript.size() && is_blank(transcript[i])) ++i;
    std::size_t start = i;
    while (i < transcript.size() && !is_blank(transcript[i])) ++i;
    if (i > start) {
      std::string_view text = transcript.substr(start, i - start);
      words.push_back(Word{std::string(text), make_key(text)});
    }
  }
  return words;
}

// Example: `done."` drops the quote and ends with '.', so true; `Really?”` drops the three-byte
// closing quote and ends with '?'.
bool ends_sentence(std::string_view word) {
  // Closing quotes and brackets may follow the mark.
  while (!word.empty()) {
    char c = word.back();
    if (c == '"' || c == '\'' || c == ')' || c == ']') {
      word.remove_suffix(1);
    } else if (word.ends_with("\xE2\x80\x9D") || word.ends_with("\xE2\x80\x99")) {
      word.remove_suffix(3);
    } else {
      break;
    }
  }
  return word.ends_with('.') || word.ends_with('!') || word.ends_with('?') ||
         word.ends_with("\xE2\x80\xA6");
}

struct Range {
  std::size_t begin;
  std::size_t end;
};

// Cuts [begin, end) into the fewest near-equal pieces of at most kChunkWords words.
void append_chunks(std::vector<Range>& out, std::size_t begin, std::size_t end) {
  std::size_t count = end - begin;
  std::size_t pieces = (count + kChunkWords - 1) / kChunkWords;
  for (std::size_t p = 0; p < pieces; ++p)
    out.push_back({begin + count * p / pieces, begin + count * (p + 1) / pieces});
}

// The last word always closes a passage, even without a mark, so every word lands in exactly one
// range and the ranges run in order from 0; no words give no ranges.
std::vector<Range> passage_ranges(const std::vector<Word>& words) {
  std::vector<Range> ranges;
  bool punctuated =
      std::any_of(words.begin(), words.end(), [](const Word& w) { return ends_sentence(w.text); });
  if (!punctuated) {
    append_chunks(ranges, 0, words.size());
    return ranges;
  }
  std::size_t start = 0;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (ends_sentence(words[i].text) || i + 1 == words.size()) {
      // i + 1 - start is the sentence's word count; only sentences over kMaxPassageWords are
      // chunked.
      if (i + 1 - start > kMaxPassageWords) {
        append_chunks(ranges, start, i + 1);
      } else {
        ranges.push_back({start, i + 1});
      }
      start = i + 1;
    }
  }
  return ranges;
}

std::string join(const std::vector<Word>& words, std::size_t begin, std::size_t end) {
  std::string out;
  for (std::size_t i = begin; i < end; ++i) {
    if (i > begin) out.push_back(' ');
    out += words[i].text;
  }
  return out;
}

// The first cue that starts inside the range; a cue may run on past its end.
std::optional<CueKind> find_cue(const std::vector<Word>& words, Range range) {
  for (std::size_t i = range.begin; i < range.end; ++i) {
    for (const Cue& cue : kCues) {
      // A cue that would run past the transcript's last word cannot match there.
      if (i + cue.size > words.size()) continue;
      bool match = true;
      for (std::size_t k = 0; k < cue.size && match; ++k) {
        const std::string& key = words[i + k].key;
        // Earlier words must equal the cue word; the last only needs it as a prefix.
        match = k + 1 < cue.size ? key == cue.words[k] : key.starts_with(cue.words[k]);
      }
      if (match) return cue.kind;
    }
  }
  return std::nullopt;
}

std::string quote(const std::string& passage) {
  constexpr std::size_t kQuoteWords = 12;
  auto words = split_words(passage);
  // The passage is split again to count words; up to 12 are quoted whole, longer passages show
  // their first 12 words and " ...".
  if (words.size() <= kQuoteWords) return "\"" + passage + "\"";
  return "\"" + join(words, 0, kQuoteWords) + " ...\"";
}

std::string exercise_for(CueKind kind, const std::string& passage) {
  switch (kind) {
    case CueKind::Understanding:
      return "Explain this point again in your own words, then try one worked example: " +
             quote(passage);
    case CueKind::Error:
      return "Redo a similar problem step by step and check where it went wrong: " + quote(passage);
    case CueKind::Difficulty:
      return "Practise an easier version first, then try this again: " + quote(passage);
    case CueKind::Memory:
      return "Recall this from memory at the start of the next session: " + quote(passage);
  }
  // Reached only for a value outside the four kinds.
  return {};
}

// Takes whole passages while their end stays within kRecapWords. Example: passages ending at 15,
// 32 and 50 give a recap of the first 32 words.
std::string make_recap(const std::vector<Word>& words, const std::vector<Range>& ranges) {
  if (words.empty()) return "The transcript is empty.";
  std::size_t end = 0;
  for (const Range& range : ranges) {
    if (range.end > kRecapWords) break;
    end = range.end;
  }
  // end stays 0 only when the first passage alone is longer than kRecapWords; then the recap is
  // its first words and always gets the mark.
  bool cut = end == 0;
  if (cut) end = std::min(kRecapWords, words.size());
  std::string recap = join(words, 0, end);
  // Unpunctuated speech gives no sentence end to stop at: show that more followed.
  if (cut || (end < words.size() && !ends_sentence(words[end - 1].text))) recap += " ...";
  return recap;
}

}  // namespace

std::vector<std::string> split_passages(std::string_view transcript) {
  auto words = split_words(transcript);
  std::vector<std::string> passages;
  for (const Range& range : passage_ranges(words))
    passages.push_back(join(words, range.begin, range.end));
  return passages;
}

// Problems and exercises are pushed together, so exercises[i] belongs to problems[i] until the
// general item for the no-problem case.
Analysis analyze_transcript(std::string_view transcript) {
  auto words = split_words(transcript);
  auto ranges = passage_ranges(words);

  Analysis analysis;
  analysis.model = std::string(kAnalysisModel);
  analysis.recap = make_recap(words, ranges);
  for (const Range& range : ranges) {
    // Checked before the search so at most kMaxProblems passages are ever reported.
    if (analysis.problems.size() == kMaxProblems) break;
    auto kind = find_cue(words, range);
    if (!kind) continue;
    std::string passage = join(words, range.begin, range.end);
    // A passage repeated word for word is reported once; the linear search stays short because the
    // list holds at most eight.
    if (std::find(analysis.problems.begin(), analysis.problems.end(), passage) !=
        analysis.problems.end())
      continue;
    analysis.exercises.push_back(exercise_for(*kind, passage));
    analysis.problems.push_back(std::move(passage));
  }
  // The exercise list is never empty.
  if (analysis.problems.empty()) {
    analysis.exercises.push_back(
        "Review the main points of this session and work through two practice questions on them.");
  }
  return analysis;
}

}  // namespace quillbay::remote_service
