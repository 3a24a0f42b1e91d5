// The four query modes. Each walks the open tables, prints through
// out_print and raises `exit_status` in place (never lowers it), so that a
// fatal stop in the middle leaves the status reached so far.
#pragma once

#include "dbf/database.h"
#include "run/options.h"

namespace kevo {

/// The symbols whose NAME matches the pattern: their locations (default,
/// batch form, editor) or, with -a / -B, the names of the data types.
void lookup_symbols(const Options& options, Database& db, int& exit_status);

/// Every source file of CF, in record order, marker records left out.
void list_source_files(Database& db, int& exit_status);

/// The data types defined in the file named by `options.item`, with lines.
void list_file_contents(const Options& options, Database& db, int& exit_status);

/// Every place that refers to the symbol named by `options.item`.
void list_references(const Options& options, Database& db, int& exit_status);

}  // namespace kevo
