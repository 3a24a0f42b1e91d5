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
enum class QuestionKind {
  SYMBOLS, DEF, REFS, CALLERS, CALLEES, OUTLINE, OVERRIDES, BASES, DERIVED,
  INCLUDERS, INCLUDES,  ///< of a file; these read the includes table (Database::CI)
};

/// A question and its target: a name pattern, a place with the name found
/// there, or (OUTLINE, INCLUDERS, INCLUDES) a file.
struct Question {
  QuestionKind kind = QuestionKind::SYMBOLS;
  NamePattern pattern;
  std::string pattern_text;  ///< as the user wrote it, for messages
  bool at_place = false;     ///< the target is `place` and `place_name`
  PlaceText place;
  std::string place_name;
  /// OUTLINE, INCLUDERS, INCLUDES: the file, relative to the current folder
  /// or absolute; INCLUDERS and INCLUDES also take the end of an indexed
  /// file's path ("tmux.h", "compat/queue.h").
  std::string file;
  bool all = false;          ///< OVERRIDES, DERIVED: transitively (overrides of overrides ...)
};

/// Answers one question. INCLUDERS and INCLUDES need `db.CI` open
/// (db_open_includes); without it they answer nothing.
void answer_question(const Question& question, Database& db, int& exit_status);

}  // namespace kevo
