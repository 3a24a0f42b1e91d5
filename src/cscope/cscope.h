// kevo-cscope: cscope's line-oriented interface over zul's tables, so that
// Vim's :cscope commands, Emacs's xcscope and editor extensions that run
// "cscope -dL -NUM PATTERN" get the compiler's answers. Both forms: the
// one-shot query (-L -NUM PATTERN) and the line mode (-l) that reads
// "NUMPATTERN" lines and answers each with "cscope: N lines" and the lines.
#pragma once

#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace kevo::cscope {

/// One whole run: the arguments after the program's name, the streams of
/// the line mode and of the answers. Returns the exit status (0 after an
/// answer, as cscope; 1 for a bad command line or a database that cannot be
/// opened, with the cause on `err`).
int run_cscope(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err);

}  // namespace kevo::cscope
