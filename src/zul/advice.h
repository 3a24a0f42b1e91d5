// The advice on the units with errors: what the user reads about them, the
// units grouped by their first error, each group with its likely remedy.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "zul/harvest.h"
#include "zul/sources.h"

namespace kevo::zul {

/// What the user reads about the units with errors: the sources left to
/// the units that include them, the number of units with errors, then the
/// `shown` most frequent first errors, grouped (one missing header, one
/// header of the tree, or one message), each with its likely remedy.
/// `jobs` are all the units, whose flags tell the remedy.
std::vector<std::string> summarise_errors(const IndexReport& indexed, const std::vector<CompileJob>& jobs,
                                          const TreeFilter& tree, bool verbose, std::size_t shown = 5);

}  // namespace kevo::zul
