#include <algorithm>

#include "platform/platform.h"
#include "query/queries.h"

namespace kevo {

void list_source_files(Database& db, int& exit_status) {
  DbfTable& cf = *db.CF;
  CfRow file;
  for (std::uint32_t r = 1; dbf_read(cf, r); ++r) {
    file.decode(cf);
    if (file.is_marker()) continue;
    exit_status = std::max(exit_status, static_cast<int>(EXIT_FOUND));
    out_print("%s\n", display_path(file).c_str());
  }
}

namespace {

bool is_separator(char c) { return c == '/' || (c == '\\' && platform::native_separator() == '\\'); }

}  // namespace

void TreeFolder::add(const CfRow& file) {
  if (file.is_marker() || file.fname.empty() || (file.flag & FLAG_OUTSIDE) != 0) return;
  const std::string dir = source_dir(file);
  if (!any_) {
    common_ = dir;
    any_ = true;
  }
  std::size_t same = 0;
  while (same < common_.size() && same < dir.size() && common_[same] == dir[same]) ++same;
  // Back to the last separator both share: "/src/pro/" and "/src/proj/" share "/src/".
  while (same > 0 && !is_separator(common_[same - 1])) --same;
  common_.resize(same);
}

std::string TreeFolder::folder() const {
  std::string text = common_;
  if (text.size() > 1 && is_separator(text.back()) && text[text.size() - 2] != ':') text.pop_back();
  return text;
}

std::string tables_root(const std::optional<std::string>& base, const TreeFolder& tree) {
  const std::string folder = tree.folder();
  if (const std::optional<std::string> root = db_record_root(base)) {
    const bool holds = folder.empty() || folder == *root ||
                       (folder.starts_with(*root) && (is_separator(root->back()) || is_separator(folder[root->size()])));
    if (holds) return *root;
  }
  return folder;
}

void print_tree_folder(Database& db, int& exit_status) {
  DbfTable& cf = *db.CF;
  TreeFolder tree;
  CfRow file;
  for (std::uint32_t r = 1; dbf_read(cf, r); ++r) {
    file.decode(cf);
    tree.add(file);
  }
  const std::string folder = tables_root(db.base, tree);
  if (folder.empty()) return;
  exit_status = std::max(exit_status, static_cast<int>(EXIT_FOUND));
  out_print("%s\n", folder.c_str());
}

}  // namespace kevo
