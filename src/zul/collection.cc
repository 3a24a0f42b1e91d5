#include "zul/collection.h"

#include <utility>

namespace kevo::zul {

void add_unit(Collection& collection, UnitResult&& unit) {
  std::vector<std::uint32_t> files(unit.files.size() + 1, 0);
  std::vector<std::uint32_t> usrs(unit.usrs.size() + 1, 0);
  std::vector<std::uint32_t> names(unit.names.size() + 1, 0);
  for (std::uint32_t i = 1; i <= unit.files.size(); ++i) files[i] = collection.files.add(unit.files.at(i));
  for (std::uint32_t i = 1; i <= unit.usrs.size(); ++i) usrs[i] = collection.usrs.add(unit.usrs.at(i));
  for (std::uint32_t i = 1; i <= unit.names.size(); ++i) names[i] = collection.names.add(unit.names.at(i));
  TuData data;
  data.main_file = collection.files.add(unit.main_file);
  data.had_errors = unit.had_errors;
  data.decls = std::move(unit.decls);
  data.refs = std::move(unit.refs);
  renumber_ids(data, files, usrs, names);
  for (std::uint32_t i = 1; i < files.size(); ++i) data.files.push_back(files[i]);
  collection.tus.push_back(std::move(data));
}

void renumber_ids(TuData& data, const std::vector<std::uint32_t>& files, const std::vector<std::uint32_t>& usrs,
                  const std::vector<std::uint32_t>& names) {
  for (RawDecl& decl : data.decls) {
    decl.usr = usrs[decl.usr];
    decl.name = names[decl.name];
    decl.parent_usr = usrs[decl.parent_usr];
    decl.tag_usr = usrs[decl.tag_usr];
    decl.file = files[decl.file];
  }
  for (RawRef& ref : data.refs) {
    ref.usr = usrs[ref.usr];
    ref.file = files[ref.file];
  }
}

}  // namespace kevo::zul
