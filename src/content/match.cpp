#include "content/match.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <string_view>
#include <type_traits>
#include <utility>

#include "content/copy.hpp"
#include "content/problem.hpp"
#include "content/published.hpp"
#include "content/sections.hpp"
#include "content/sql.hpp"

namespace content {

namespace {

using pg::Result;

// An entry's id as publish settles it: the file's, or else found by its keys among the published ones.
// keys[0] says it is the same entry unchanged (or, for a named one, the same name); the others, tried only
// among what is left, each say it is the same entry edited in part.
struct Slot {
  std::int32_t* id;
  bool given;
  Mark at;
  std::string path;
  std::vector<std::string> keys;
};

using Published = std::vector<std::pair<std::int32_t, std::vector<std::string>>>;

// Every language's texts, in an order of their own.
template <class E>
std::string texts_key(const E& e) {
  std::vector<std::string> texts;
  for (const auto& t : e.texts) {
    const std::string v = copy_text(t.fields);
    texts.push_back(std::to_string(t.url_name.size()) + ':' + t.url_name + std::to_string(v.size()) + ':' +
                    v);
  }
  std::sort(texts.begin(), texts.end());
  std::string key;
  for (const std::string& t : texts) key += t + '\n';
  return key;
}

// An entry without a name: the same fields and texts; or, edited, the same texts or the same fields. Empty
// texts or fields say nothing of which entry it is, and are no key ("").
template <class E>
std::vector<std::string> entry_keys(const E& e) {
  const std::string fields = copy_text(e.fields), texts = texts_key(e);
  return {fields + '\n' + texts, e.texts.empty() ? "" : "texts " + texts,
          e.fields == decltype(e.fields){} ? "" : "fields " + fields};
}

// A category is its name; edited, its texts.
std::vector<std::string> entry_keys(const Category& c) {
  return {c.fields.name, c.texts.empty() ? "" : texts_key(c)};
}

// A skill is its name; renamed, the key that kept its old name for the tags (published skills have no key:
// their name stands for it); edited, its other fields.
std::vector<std::string> skill_keys(const Skill& s) {
  SkillFields unnamed = s.fields;
  unnamed.skill.reset();
  const std::string name = s.fields.skill ? "name " + *s.fields.skill : "fields " + copy_text(s.fields);
  return {name,
          s.key            ? "name " + *s.key
          : s.fields.skill ? name
                           : "",
          unnamed == SkillFields{} ? "" : copy_text(unnamed)};
}

std::vector<std::string> language_keys(const Language& l) {
  return {l.fields.url_name, l.fields.lang + '\n' + l.fields.icon_alpha + '\n' + l.fields.level};
}

// Ids the file gives stand. Each other entry takes the lowest published id of its first key that no entry
// of the file claims; then, among what is left, the one published id that alone shares another key with it
// alone; the rest get ids above every published one and every one the file gives. So a published id never
// passes to another entry, and the same file published again changes nothing.
void settle(std::vector<Slot>& slots, const Published& published, std::vector<NewId>& new_ids) {
  std::set<std::int32_t> claimed;
  std::int64_t top = 0;
  for (const Slot& s : slots)
    if (s.given) {
      claimed.insert(*s.id);
      top = std::max<std::int64_t>(top, *s.id);
    }
  std::vector<const std::pair<std::int32_t, std::vector<std::string>>*> left;
  for (const auto& p : published) {
    top = std::max<std::int64_t>(top, p.first);
    if (!claimed.contains(p.first)) left.push_back(&p);
  }
  std::vector<Slot*> open;
  for (Slot& s : slots)
    if (!s.given) open.push_back(&s);
  const std::size_t stages = slots.empty() ? 0 : slots.front().keys.size();
  for (std::size_t k = 0; k < stages && !open.empty() && !left.empty(); ++k) {
    std::map<std::string_view, std::vector<std::size_t>> by_key;
    for (std::size_t i = 0; i < left.size(); ++i) by_key[left[i]->second[k]].push_back(i);
    std::map<std::string_view, int> wanted;
    for (const Slot* s : open) ++wanted[s->keys[k]];
    std::set<std::size_t> taken;
    std::vector<Slot*> still;
    for (Slot* s : open) {
      auto f = k == 0 || !s->keys[k].empty() ? by_key.find(s->keys[k]) : by_key.end();
      const bool ok = f != by_key.end() && !f->second.empty() &&
                      (k == 0 || (f->second.size() == 1 && wanted[s->keys[k]] == 1));
      if (!ok) {
        still.push_back(s);
        continue;
      }
      *s->id = left[f->second.front()]->first;
      taken.insert(f->second.front());
      f->second.erase(f->second.begin());
    }
    std::vector<const std::pair<std::int32_t, std::vector<std::string>>*> rest;
    for (std::size_t i = 0; i < left.size(); ++i)
      if (!taken.contains(i)) rest.push_back(left[i]);
    left = std::move(rest);
    open = std::move(still);
  }
  for (Slot* s : open) {
    if (top >= std::numeric_limits<std::int32_t>::max())
      throw Failure(s->path + " has no id, and none is left above " + std::to_string(top) + "; give it one");
    *s->id = static_cast<std::int32_t>(++top);
    if (!published.empty()) new_ids.push_back({s->at, s->path, *s->id});
  }
}

template <class Item, class Keys>
void add_slots(std::vector<Slot>& slots, std::vector<Item>& list, std::string_view path, Keys keys) {
  for (std::size_t i = 0; i < list.size(); ++i)
    slots.push_back({&list[i].id, list[i].id_given, list[i].at, element(path, i), keys(list[i])});
}

// The published rows of a table of items without texts (languages, skills), by id.
template <class Item>
std::vector<std::pair<std::int32_t, Item>> published_items(PGconn* db, const std::string& table) {
  const Result r = select(db, "id, " + column_list<decltype(Item::fields)>(), table, "id");
  std::vector<std::pair<std::int32_t, Item>> items(static_cast<std::size_t>(r.rows()));
  for (int i = 0; i < r.rows(); ++i) {
    items[i].first = read_int(r, i, 0);
    read_fields(r, i, 1, items[i].second.fields);
  }
  return items;
}

bool any_without_id(const std::vector<Slot>& slots) {
  return std::any_of(slots.begin(), slots.end(), [](const Slot& s) { return !s.given; });
}

class IdSettler {
 public:
  IdSettler(PGconn* db, Site& site) : db_(db), site_(site) {}

  std::vector<NewId> run() {
    {
      std::vector<Slot> slots;
      add_slots(slots, site_.languages, "languages", language_keys);
      Published published;
      for (const auto& [id, l] : published_items<Language>(db_, "languages")) {
        published.emplace_back(id, language_keys(l));
        // The published texts name their language by id; an entry's key names it by url_name.
        url_names_[id] = l.fields.url_name;
      }
      settle(slots, published, new_ids_);
    }
    for_each_entry_section(site_, [&](auto& list, const EntrySection& section) { entries(list, section); });
    {
      // Counted across the file, the categories' first, as a first publish numbers them.
      std::vector<Slot> slots;
      for (std::size_t c = 0; c < site_.categories.size(); ++c)
        add_slots(slots, site_.categories[c].skills, element("categories", c) + ".skills", skill_keys);
      add_slots(slots, site_.skills, "skills", skill_keys);
      if (any_without_id(slots)) {
        Published published;
        for (const auto& [id, s] : published_items<Skill>(db_, "skills"))
          published.emplace_back(id, skill_keys(s));
        settle(slots, published, new_ids_);
      }
    }
    return std::move(new_ids_);
  }

 private:
  template <class E>
  void entries(std::vector<E>& list, const EntrySection& section) {
    const auto keys = [](const E& e) { return entry_keys(e); };
    std::vector<Slot> slots;
    add_slots(slots, list, section.path, keys);
    if (!any_without_id(slots)) return;
    std::vector<E> published_entries;
    read_entries(db_, published_entries, section, url_names_);
    Published published;
    for (const E& e : published_entries) published.emplace_back(e.id, keys(e));
    settle(slots, published, new_ids_);
  }

  PGconn* db_;
  Site& site_;
  std::map<std::int32_t, std::string> url_names_;
  std::vector<NewId> new_ids_;
};

}  // namespace

std::vector<NewId> settle_ids(PGconn* db, Site& site) {
  return IdSettler(db, site).run();
}

}  // namespace content
