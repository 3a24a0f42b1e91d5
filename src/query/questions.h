// The questions asked of entities rather than names: the symbols a pattern
// matches, an entity's definition, its references, its callers and callees,
// and the outline of a file. Each streams the tables as the four modes of
// queries.h do (searches over a table, records read by number), prints
// through the output channel, raises `exit_status` in place, and prints
// why it found nothing on standard error when a pattern or a place names
// no entity. Every line a user can jump to reads "PATH:LINE: TEXT".
#pragma once

#include <string>

#include "dbf/database.h"
#include "query/entity_names.h"

namespace kevo {

/// Which question.
enum class QuestionKind { SYMBOLS, DEF, REFS, CALLERS, CALLEES, OUTLINE, OVERRIDES, BASES, DERIVED };

/// A question and its target: a name pattern, a place with the name found
/// there, or (OUTLINE) a file.
struct Question {
  QuestionKind kind = QuestionKind::SYMBOLS;
  NamePattern pattern;
  std::string pattern_text;  ///< as the user wrote it, for messages
  bool at_place = false;     ///< the target is `place` and `place_name`
  PlaceText place;
  std::string place_name;
  std::string file;          ///< OUTLINE: the file, relative to the current folder or absolute
  bool all = false;          ///< OVERRIDES, DERIVED: transitively (overrides of overrides ...)
};

/// Answers one question.
void answer_question(const Question& question, Database& db, int& exit_status);

}  // namespace kevo
