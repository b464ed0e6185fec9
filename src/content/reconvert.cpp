#include "content/reconvert.hpp"

#include <algorithm>
#include <boost/describe/members.hpp>
#include <boost/mp11/algorithm.hpp>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "content/read.hpp"
#include "content/write.hpp"

namespace content {

namespace {

// A name or title as two files may write the same one: ASCII letter case and runs of spaces aside.
std::string normal(std::string_view s) {
  std::string out;
  bool space = false;
  for (const char c : s) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return out;
}

bool to_fill_in(std::string_view s) {
  return s.starts_with(k_placeholder);
}

// Keys of one entry for one rule; a value that is missing or still to fill in says nothing of which entry
// it is, and gives none.
class Keys {
 public:
  Keys& add(const Text& value) {
    if (identifies(value)) keys_.push_back(normal(*value));
    return *this;
  }
  // Both, or nothing.
  Keys& add(const Text& first, const Text& second) {
    if (identifies(first) && identifies(second)) keys_.push_back(normal(*first) + '\n' + normal(*second));
    return *this;
  }
  std::vector<std::string> done() {
    std::sort(keys_.begin(), keys_.end());
    keys_.erase(std::unique(keys_.begin(), keys_.end()), keys_.end());
    return std::move(keys_);
  }

 private:
  static bool identifies(const Text& v) { return v && !v->empty() && !to_fill_in(*v); }

  std::vector<std::string> keys_;
};

Text date_text(const When& d) {
  return d ? Text(day_text(*d)) : Text("no date");
}

// One rule of a section: the keys of each converted and each current entry. A strong rule pairs entries
// that share a key, in the order of both lists (so that two alike pair in order); a weak one pairs only an
// entry that shares keys with one entry alone on the other side, which shares keys with it alone.
struct Rule {
  bool strong = false;
  std::vector<std::vector<std::string>> converted, current;
};

template <class E, class KeysOf>
Rule rule(bool strong, const std::vector<E>& converted, const std::vector<E>& current, KeysOf keys_of) {
  Rule r{strong, {}, {}};
  for (const E& e : converted) r.converted.push_back(keys_of(e));
  for (const E& e : current) r.current.push_back(keys_of(e));
  return r;
}

// For each converted entry, the current one it is. The rules are tried in turn, each among the entries
// the ones before left unpaired.
using Pairs = std::vector<std::optional<std::size_t>>;

Pairs pair_up(std::size_t converted, std::size_t current, const std::vector<Rule>& rules) {
  Pairs to(converted);
  std::vector<bool> taken(current);
  for (const Rule& r : rules) {
    std::unordered_map<std::string_view, std::vector<std::size_t>> holders;
    for (std::size_t i = 0; i < current; ++i)
      if (!taken[i])
        for (const std::string& k : r.current[i]) holders[k].push_back(i);
    if (r.strong) {
      std::unordered_map<std::string_view, std::size_t> next;  // past the taken holders of each key
      for (std::size_t f = 0; f < converted; ++f) {
        if (to[f]) continue;
        std::optional<std::size_t> best;
        for (const std::string& k : r.converted[f]) {
          const auto h = holders.find(k);
          if (h == holders.end()) continue;
          std::size_t& n = next[k];
          while (n < h->second.size() && taken[h->second[n]]) ++n;
          if (n < h->second.size() && (!best || h->second[n] < *best)) best = h->second[n];
        }
        if (best) {
          to[f] = best;
          taken[*best] = true;
        }
      }
      continue;
    }
    std::vector<std::vector<std::size_t>> candidates(converted);
    std::unordered_map<std::size_t, int> wanted;
    for (std::size_t f = 0; f < converted; ++f) {
      if (to[f]) continue;
      auto& c = candidates[f];
      for (const std::string& k : r.converted[f])
        if (const auto h = holders.find(k); h != holders.end())
          c.insert(c.end(), h->second.begin(), h->second.end());
      std::sort(c.begin(), c.end());
      c.erase(std::unique(c.begin(), c.end()), c.end());
      for (const std::size_t i : c) ++wanted[i];
    }
    for (std::size_t f = 0; f < converted; ++f)
      if (candidates[f].size() == 1 && wanted[candidates[f].front()] == 1) {
        to[f] = candidates[f].front();
        taken[*to[f]] = true;
      }
  }
  return to;
}

// One element of a merged list: the converted entry, the current one, or both.
struct Slot {
  std::optional<std::size_t> converted, current;
};

// The converted entries in their order, and each current one left unpaired that `listed` keeps right after
// the current one before it that was paired (or first): an entry inserted in or removed from the JSON
// Resume files moves no other in the file.
std::vector<Slot> merged_order(const Pairs& pairs, std::size_t current,
                               const std::function<bool(std::size_t)>& listed) {
  std::vector<std::optional<std::size_t>> paired_with(current);
  for (std::size_t f = 0; f < pairs.size(); ++f)
    if (pairs[f]) paired_with[*pairs[f]] = f;
  std::vector<std::vector<std::size_t>> after(pairs.size() + 1);  // [0] first, [f + 1] after converted f
  std::size_t anchor = 0;
  for (std::size_t i = 0; i < current; ++i)
    if (paired_with[i])
      anchor = *paired_with[i] + 1;
    else if (listed(i))
      after[anchor].push_back(i);
  std::vector<Slot> out;
  for (std::size_t f = 0; f <= pairs.size(); ++f) {
    if (f > 0) out.push_back({f - 1, pairs[f - 1]});
    for (const std::size_t i : after[f]) out.push_back({std::nullopt, i});
  }
  return out;
}

template <class List>
std::int32_t next_id(const List& list) {
  std::int32_t top = 0;
  for (const auto& e : list) top = std::max(top, e.id);
  return top + 1;
}

// A value as the report shows what it was: YAML's form, when it fits on a line.
std::string was(const std::string& v) {
  constexpr std::size_t k_longest = 60;
  std::string shown = yaml_scalar(v);
  return shown.size() <= k_longest ? shown : std::string();
}
std::string was(const Day& d) {
  return day_text(d);
}
std::string was(bool b) {
  return b ? "true" : "false";
}
template <class T>
std::string was(const std::optional<T>& v) {
  return v ? was(*v) : "null";
}

// Whether the converted site sets this value: not empty, not to fill in, not the default of its field
// (which for is_shown is true, and which the converter never sets).
template <class T>
bool is_set(const T& v, const T& unset) {
  if constexpr (std::is_same_v<T, std::string>)
    return !v.empty() && !to_fill_in(v);
  else if constexpr (std::is_same_v<T, Text>)
    return v && !v->empty() && !to_fill_in(*v);
  else
    return v != unset;
}

template <class E>
std::string project_title(const E& e) {
  for (const auto& t : e.texts)
    if (t.fields.title && !to_fill_in(*t.fields.title)) return *t.fields.title;
  return {};
}

class Merger {
 public:
  Merger(const Site& current, const Site& converted, const ReconvertOptions& options)
      : cur_(current), conv_(converted), options_(options) {}

  Reconversion run() {
    profile();
    out_.site.education = timeline(
        "education", conv_.education, cur_.education,
        [](const Education& e) -> const Text& { return e.fields.school; },
        [](const auto& t) -> const Text& { return t.fields.speciality; });
    out_.site.experience = timeline(
        "experience", conv_.experience, cur_.experience,
        [](const Experience& e) -> const Text& { return e.fields.enterprise; },
        [](const auto& t) -> const Text& { return t.fields.job_position; });
    pair_skills();
    out_.site.projects =
        entries("projects", conv_.projects, cur_.projects,
                {
                    rule(true, conv_.projects, cur_.projects,
                         [](const Project& p) {
                           Keys k;
                           for (const auto& t : p.texts) k.add(t.fields.title, date_text(p.fields.date_done));
                           return k.done();
                         }),
                    rule(false, conv_.projects, cur_.projects,
                         [](const Project& p) {
                           Keys k;
                           for (const Text* link : {&p.fields.github_link, &p.fields.report_link,
                                                    &p.fields.archive_link, &p.fields.app_link})
                             if (*link) {
                               std::string l = **link;
                               while (l.ends_with('/')) l.pop_back();
                               k.add(l);
                             }
                           return k.done();
                         }),
                    rule(false, conv_.projects, cur_.projects,
                         [](const Project& p) {
                           Keys k;
                           for (const auto& t : p.texts) k.add(t.fields.title);
                           return k.done();
                         }),
                },
                [](const Project& p) { return project_title(p); });
    categories_and_skills();
    languages();
    return std::move(out_);
  }

 private:
  // Takes every value `from` sets into `into` but those the converter only guesses, noting each that
  // differed.
  template <class Fields>
  void take(Fields& into, const Fields& from, const std::string& path, Mark at,
            std::initializer_list<std::string_view> guessed = {}) {
    static const Fields unset{};
    boost::mp11::mp_for_each<boost::describe::describe_members<Fields, boost::describe::mod_public>>(
        [&](auto d) {
          const auto& value = from.*d.pointer;
          auto& mine = into.*d.pointer;
          if (std::find(guessed.begin(), guessed.end(), std::string_view(d.name)) != guessed.end() ||
              !is_set(value, unset.*d.pointer) || mine == value)
            return;
          out_.replaced.push_back({path + "." + d.name, at, was(mine)});
          mine = value;
        });
  }

  // The texts of every language of `from` taken into those of `into`; a language `into` has no texts in
  // gets them whole, and one only `into` has keeps its own.
  template <class Fields>
  void take_texts(std::vector<Texts<Fields>>& into, const std::vector<Texts<Fields>>& from,
                  const std::string& path) {
    for (const Texts<Fields>& t : from) {
      const auto mine = std::find_if(into.begin(), into.end(),
                                     [&](const Texts<Fields>& m) { return m.url_name == t.url_name; });
      if (mine == into.end())
        into.push_back({t.url_name, t.fields, {}});
      else
        take(mine->fields, t.fields, path + ".texts." + t.url_name, mine->at);
    }
  }

  void profile() {
    if (!cur_.profile) {
      out_.site.profile = conv_.profile;
      return;
    }
    out_.site.profile = cur_.profile;
    if (!conv_.profile) return;
    take(out_.site.profile->fields, conv_.profile->fields, "profile", cur_.profile->at);
    take_texts(out_.site.profile->texts, conv_.profile->texts, "profile");
  }

  // Schooling and work match alike: by their name (the school, the employer) and start, by that name or
  // that start with the role (speciality, position) in any language, then by the name alone.
  template <class E, class NameOf, class RoleOf>
  std::vector<E> timeline(std::string_view section, const std::vector<E>& converted,
                          const std::vector<E>& current, NameOf name_of, RoleOf role_of) {
    return entries(
        section, converted, current,
        {
            rule(true, converted, current,
                 [=](const E& e) { return Keys().add(name_of(e), date_text(e.fields.start_year)).done(); }),
            rule(false, converted, current,
                 [=](const E& e) {
                   Keys k;
                   for (const auto& t : e.texts) k.add(name_of(e), role_of(t));
                   return k.done();
                 }),
            rule(false, converted, current,
                 [=](const E& e) {
                   Keys k;
                   for (const auto& t : e.texts) k.add(date_text(e.fields.start_year), role_of(t));
                   return k.done();
                 }),
            rule(false, converted, current, [=](const E& e) { return Keys().add(name_of(e)).done(); }),
        },
        [=](const E& e) { return name_of(e).value_or(""); });
  }

  template <class E, class NameOf>
  std::vector<E> entries(std::string_view section, const std::vector<E>& converted,
                         const std::vector<E>& current, const std::vector<Rule>& rules, NameOf name_of) {
    const Pairs pairs = pair_up(converted.size(), current.size(), rules);
    std::vector<E> out;
    std::int32_t id = next_id(current);
    for (const Slot& s : merged_order(pairs, current.size(), [&](std::size_t i) {
           return gone(section, i, current[i], name_of(current[i]), "");
         })) {
      const std::string path = element(section, out.size());
      if (!s.converted) {
        E& e = out.emplace_back(current[*s.current]);
        if constexpr (std::is_same_v<E, Project>) e.tags = renamed_tags(e.tags);
        continue;
      }
      const E& from = converted[*s.converted];
      if (!s.current) {
        E& e = out.emplace_back(from);
        e.id = id++;
        e.id_given = true;
        e.at = e.id_at = {};
        out_.added.push_back({path, e.id, name_of(e)});
        continue;
      }
      E& e = out.emplace_back(current[*s.current]);
      take(e.fields, from.fields, path, e.at);
      take_texts(e.texts, from.texts, path);
      if constexpr (std::is_same_v<E, Project>) take_tags(e, from, path);
    }
    return out;
  }

  // Notes an entry of the current file that no converted one matched; whether it stays in the result.
  // `still_used` says why --prune leaves it in (empty: nothing needs it).
  template <class E>
  bool gone(std::string_view section, std::size_t i, const E& e, const std::string& name,
            const std::string& still_used) {
    return gone_at(element(section, i), e, name, still_used);
  }

  template <class E>
  bool gone_at(const std::string& path, const E& e, const std::string& name, const std::string& still_used) {
    const bool kept = !options_.prune || !still_used.empty();
    out_.gone.push_back({e.at, path, e.id, name, kept, options_.prune ? still_used : ""});
    return kept;
  }

  // The tags of the current file, renamed with their skills (said once, at the skill); then the converted
  // ones it lacks.
  void take_tags(Project& into, const Project& from, const std::string& path) {
    into.tags = renamed_tags(into.tags);
    const std::string before = tag_list(into.tags);
    bool added = false;
    for (const Tag& t : from.tags) {
      if (std::none_of(into.tags.begin(), into.tags.end(),
                       [&](const Tag& m) { return normal(m.skill) == normal(t.skill); })) {
        into.tags.push_back({t.skill, {}});
        added = true;
      }
    }
    if (added) out_.replaced.push_back({path + ".tags", into.at, before.size() <= 60 ? before : ""});
  }

  static std::string tag_list(const std::vector<Tag>& tags) {
    std::string out = "[";
    for (const Tag& t : tags) out.append(out.size() > 1 ? ", " : "").append(yaml_scalar(t.skill, true));
    return out + "]";
  }

  // Each tag naming the skill by its name in the result; one named twice so, once.
  std::vector<Tag> renamed_tags(const std::vector<Tag>& tags) const {
    std::vector<Tag> out;
    std::set<std::string> seen;
    for (const Tag& t : tags) {
      Tag r{skill_name(t.skill), t.at};
      if (seen.insert(r.skill).second) out.push_back(std::move(r));
    }
    return out;
  }

  std::string skill_name(const std::string& name) const {
    const auto it = renamed_.find(name);
    return it == renamed_.end() ? name : it->second;
  }

  // Skills are matched across the whole site, whichever category holds them: by name, letter case aside.
  struct SkillAt {
    const Skill* skill;
    std::optional<std::size_t> category;  // none: the site's own list
    std::size_t index;                    // in its list
  };

  static std::vector<SkillAt> all_skills(const Site& site) {
    std::vector<SkillAt> out;
    for (std::size_t c = 0; c < site.categories.size(); ++c)
      for (std::size_t i = 0; i < site.categories[c].skills.size(); ++i)
        out.push_back({&site.categories[c].skills[i], c, i});
    for (std::size_t i = 0; i < site.skills.size(); ++i) out.push_back({&site.skills[i], std::nullopt, i});
    return out;
  }

  void pair_skills() {
    conv_skills_ = all_skills(conv_);
    cur_skills_ = all_skills(cur_);
    // The same name first, so that of two names alike but for case in the file, the one written alike keeps
    // its place.
    skill_pairs_ = pair_up(conv_skills_.size(), cur_skills_.size(),
                           {rule(true, conv_skills_, cur_skills_,
                                 [](const SkillAt& s) {
                                   return s.skill->fields.skill ? std::vector{*s.skill->fields.skill}
                                                                : std::vector<std::string>{};
                                 }),
                            rule(true, conv_skills_, cur_skills_,
                                 [](const SkillAt& s) { return Keys().add(s.skill->fields.skill).done(); })});
    // The converted name wins; the current file's tags follow it.
    for (std::size_t f = 0; f < skill_pairs_.size(); ++f)
      if (skill_pairs_[f]) {
        const Text& from = conv_skills_[f].skill->fields.skill;
        const Text& mine = cur_skills_[*skill_pairs_[f]].skill->fields.skill;
        if (from && mine && *from != *mine) renamed_[*mine] = *from;
      }
  }

  void categories_and_skills() {
    const auto names = [](const Category& c) {
      Keys k;
      k.add(c.fields.name);
      for (const auto& t : c.texts) k.add(t.fields.name);
      return k.done();
    };
    // Renamed in every language, a group is still the one of the same skills.
    const auto skills_of = [](const Category& c) {
      std::vector<std::string> skills;
      for (const Skill& s : c.skills)
        if (s.fields.skill) skills.push_back(normal(*s.fields.skill));
      std::sort(skills.begin(), skills.end());
      std::string key;
      for (const std::string& s : skills) key += s + '\n';
      return key.empty() ? std::vector<std::string>{} : std::vector<std::string>{key};
    };
    const Pairs pairs = pair_up(conv_.categories.size(), cur_.categories.size(),
                                {rule(true, conv_.categories, cur_.categories, names),
                                 rule(false, conv_.categories, cur_.categories, skills_of)});
    for (const Project& p : out_.site.projects)
      for (const Tag& t : p.tags) tagged_.insert(t.skill);
    conv_of_.assign(cur_skills_.size(), std::nullopt);
    for (std::size_t f = 0; f < skill_pairs_.size(); ++f)
      if (skill_pairs_[f]) conv_of_[*skill_pairs_[f]] = f;

    // A category no converted one matched stays, under --prune, while it holds a skill that stays there.
    order_ = merged_order(pairs, cur_.categories.size(), [&](std::size_t c) {
      std::string used;
      for (std::size_t i = 0; i < cur_skills_.size(); ++i)
        if (cur_skills_[i].category == c && stays_in_place(i) && used.empty())
          used = "it holds " + cur_skills_[i].skill->fields.skill.value_or("a skill") + ", which stays";
      return gone("categories", c, cur_.categories[c], cur_.categories[c].fields.name, used);
    });

    std::int32_t category_id = next_id(cur_.categories);
    skill_id_ = 1;
    for (const SkillAt& s : cur_skills_) skill_id_ = std::max(skill_id_, s.skill->id + 1);
    for (std::size_t n = 0; n < order_.size(); ++n) {
      const Slot& s = order_[n];
      const std::string path = element("categories", n);
      Category c;
      if (!s.converted) {
        c = cur_.categories[*s.current];
      } else if (!s.current) {
        c = conv_.categories[*s.converted];
        c.id = category_id++;
        c.id_given = true;
        c.at = c.id_at = {};
        out_.added.push_back({path, c.id, c.fields.name});
      } else {
        c = cur_.categories[*s.current];
        take(c.fields, conv_.categories[*s.converted].fields, path, c.at, {"name"});
        take_texts(c.texts, conv_.categories[*s.converted].texts, path);
      }
      c.skills = skills_in(n, path + ".skills");
      out_.site.categories.push_back(std::move(c));
    }
    out_.site.skills = skills_in(std::nullopt, "skills");
  }

  // A converted skill of the site's own list (a project's keyword that no group lists) keeps the place the
  // current file gives it; one of a group goes into that group's category.
  bool keeps_place(std::size_t f) const { return !conv_skills_[f].category && skill_pairs_[f]; }

  bool stays_in_place(std::size_t i) { return conv_of_[i] ? keeps_place(*conv_of_[i]) : stays(i); }

  // The merged list a current category's skills are in (none: the site's own list).
  std::optional<std::size_t> list_of_current(std::optional<std::size_t> category) const {
    if (category)
      for (std::size_t n = 0; n < order_.size(); ++n)
        if (order_[n].current == category) return n;
    return std::nullopt;
  }

  std::optional<std::size_t> list_of_converted(std::size_t f) const {
    const SkillAt& s = conv_skills_[f];
    if (!s.category)
      return skill_pairs_[f] ? list_of_current(cur_skills_[*skill_pairs_[f]].category) : std::nullopt;
    for (std::size_t n = 0; n < order_.size(); ++n)
      if (order_[n].converted == s.category) return n;
    return std::nullopt;
  }

  // The skills of one merged list: those of its converted list in their order, and the current ones that
  // stay in it where they stood.
  std::vector<Skill> skills_in(std::optional<std::size_t> list, const std::string& path) {
    const std::optional<std::size_t> converted_list = list ? order_[*list].converted : std::nullopt;
    std::vector<std::size_t> from, here;  // indices of conv_skills_, of cur_skills_
    for (std::size_t f = 0; f < conv_skills_.size(); ++f)
      if ((list ? converted_list && conv_skills_[f].category == converted_list : !conv_skills_[f].category) &&
          !keeps_place(f) && list_of_converted(f) == list)
        from.push_back(f);
    for (std::size_t i = 0; i < cur_skills_.size(); ++i)
      if (list_of_current(cur_skills_[i].category) == list) here.push_back(i);
    Pairs pairs(from.size());
    for (std::size_t k = 0; k < from.size(); ++k)
      if (const auto i = skill_pairs_[from[k]])
        if (const auto it = std::find(here.begin(), here.end(), *i); it != here.end())
          pairs[k] = static_cast<std::size_t>(it - here.begin());
    std::vector<Skill> out;
    for (const Slot& s : merged_order(pairs, here.size(), [&](std::size_t k) {
           // Paired with a converted skill of another list, it moved there.
           return stays_in_place(here[k]);
         })) {
      const std::string at = element(path, out.size());
      if (!s.converted) {
        const std::size_t i = here[*s.current];
        Skill& k = out.emplace_back(*cur_skills_[i].skill);
        if (conv_of_[i]) take(k.fields, conv_skills_[*conv_of_[i]].skill->fields, at, k.at);
        continue;
      }
      const std::size_t f = from[*s.converted];
      const Skill& converted = *conv_skills_[f].skill;
      if (!skill_pairs_[f]) {
        Skill& k = out.emplace_back(converted);
        k.id = skill_id_++;
        k.id_given = true;
        k.at = k.id_at = {};
        out_.added.push_back({at, k.id, k.fields.skill.value_or("")});
        continue;
      }
      const SkillAt& mine = cur_skills_[*skill_pairs_[f]];
      Skill& k = out.emplace_back(*mine.skill);
      take(k.fields, converted.fields, at, k.at);
      if (!s.current)
        out_.replaced.push_back(
            {at, mine.skill->at,
             "in " + (mine.category ? element("categories", *mine.category) + " (" +
                                          cur_.categories[*mine.category].fields.name + ")"
                                    : std::string("skills"))});
    }
    return out;
  }

  std::string current_skill_path(std::size_t i) const {
    const SkillAt& s = cur_skills_[i];
    return s.category ? element(element("categories", *s.category) + ".skills", s.index)
                      : element("skills", s.index);
  }

  // Whether a current skill that no converted one matched stays (noted as gone either way, once).
  bool stays(std::size_t i) {
    if (const auto known = stays_.find(i); known != stays_.end()) return known->second;
    const Skill& s = *cur_skills_[i].skill;
    const std::string name = s.fields.skill.value_or("");
    return stays_[i] =
               gone_at(current_skill_path(i), s, name, tagged_.contains(name) ? "a tag names it" : "");
  }

  void languages() {
    // A language the converted files are written in is named by the command line: its url_name alone
    // says which it is. A spoken one is also the one of the same name.
    std::set<std::string> written;
    if (conv_.profile)
      for (const auto& t : conv_.profile->texts) written.insert(t.url_name);
    Rule by_name = rule(false, conv_.languages, cur_.languages,
                        [](const Language& l) { return Keys().add(l.fields.lang).done(); });
    for (std::size_t f = 0; f < conv_.languages.size(); ++f)
      if (written.contains(conv_.languages[f].fields.url_name)) by_name.converted[f].clear();
    const Pairs pairs = pair_up(conv_.languages.size(), cur_.languages.size(),
                                {rule(true, conv_.languages, cur_.languages,
                                      [](const Language& l) { return Keys().add(l.fields.url_name).done(); }),
                                 std::move(by_name)});
    // Texts in a language keep it, pruned or not: the site declares every language it has texts in.
    std::set<std::string> with_texts;
    const auto note = [&](const auto& list) {
      for (const auto& e : list)
        for (const auto& t : e.texts) with_texts.insert(t.url_name);
    };
    if (out_.site.profile)
      for (const auto& t : out_.site.profile->texts) with_texts.insert(t.url_name);
    note(out_.site.education);
    note(out_.site.experience);
    note(out_.site.projects);
    note(out_.site.categories);
    std::vector<Slot> order = merged_order(pairs, cur_.languages.size(), [&](std::size_t i) {
      const Language& l = cur_.languages[i];
      return gone("languages", i, l, l.fields.url_name,
                  with_texts.contains(l.fields.url_name) ? "texts are written in it" : "");
    });
    // In id order, as the published site lists them: its first with the profile's texts is the default.
    std::int32_t next = next_id(cur_.languages);
    std::vector<std::pair<std::int32_t, Slot>> by_id;
    for (const Slot& s : order) by_id.push_back({s.current ? cur_.languages[*s.current].id : next++, s});
    std::stable_sort(by_id.begin(), by_id.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [id, s] : by_id) {
      const std::string path = element("languages", out_.site.languages.size());
      if (!s.converted) {
        out_.site.languages.push_back(cur_.languages[*s.current]);
        continue;
      }
      const Language& from = conv_.languages[*s.converted];
      if (!s.current) {
        Language& l = out_.site.languages.emplace_back(from);
        l.id = id;
        l.id_given = true;
        l.at = l.id_at = {};
        out_.added.push_back({path, l.id, l.fields.lang});
        continue;
      }
      Language& l = out_.site.languages.emplace_back(cur_.languages[*s.current]);
      take(l.fields, from.fields, path, l.at, {"url_name", "icon_alpha"});
    }
  }

  const Site& cur_;
  const Site& conv_;
  const ReconvertOptions& options_;
  Reconversion out_;
  std::vector<SkillAt> conv_skills_, cur_skills_;
  Pairs skill_pairs_;
  std::map<std::string, std::string> renamed_;       // a current skill's name → the converted one's
  std::set<std::string> tagged_;                     // the skills the result's tags name
  std::vector<std::optional<std::size_t>> conv_of_;  // for each current skill, the converted one it is
  std::vector<Slot> order_;                          // of the categories
  std::int32_t skill_id_ = 1;                        // the next new skill's
  std::map<std::size_t, bool> stays_;
};

}  // namespace

std::vector<Problem> without_ids(const Site& current) {
  std::vector<Problem> out;
  const auto each = [&](const auto& list, const std::string& section) {
    for (std::size_t i = 0; i < list.size(); ++i)
      if (!list[i].id_given)
        out.push_back(
            {list[i].at, element(section, i), "no id: the entry it is keeps its id, so each needs one"});
  };
  each(current.languages, "languages");
  each(current.education, "education");
  each(current.experience, "experience");
  each(current.projects, "projects");
  each(current.categories, "categories");
  for (std::size_t c = 0; c < current.categories.size(); ++c)
    each(current.categories[c].skills, element("categories", c) + ".skills");
  each(current.skills, "skills");
  return out;
}

Reconversion reconvert(const Site& current, const Site& converted, const ReconvertOptions& options) {
  return Merger(current, converted, options).run();
}

}  // namespace content
