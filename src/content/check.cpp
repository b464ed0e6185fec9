#include "content/check.hpp"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <boost/describe/members.hpp>
#include <boost/mp11/algorithm.hpp>
#include <map>
#include <set>
#include <string_view>
#include <type_traits>

#include "content/address.hpp"
#include "content/markup.hpp"
#include "text/quoted.hpp"

namespace content {

namespace {

class Checker {
 public:
  explicit Checker(const Site& site) : site_(site) {
    for (const Language& l : site.languages) languages_.insert(l.fields.url_name);
  }

  std::vector<Problem> run() {
    // An empty or cut-off file reads as a site of nothing, which publish would make the database hold.
    if (site_.languages.empty())
      problems_.push_back({{},
                           "languages",
                           "the file declares no language: list under `languages:` each one the "
                           "site is written in (url_name, lang, icon_alpha, level)"});
    if (!site_.profile)
      problems_.push_back({{},
                           "profile",
                           "the file has no profile: add `profile:` with your name and, under "
                           "`texts:`, its texts in each language the site is written in"});
    std::map<std::int32_t, std::string> language_ids;
    std::map<std::string, std::string> url_names;
    for (std::size_t i = 0; i < site_.languages.size(); ++i) {
      const Language& l = site_.languages[i];
      const std::string path = element("languages", i);
      if (l.id_given) once(language_ids, l.id, path, l.id_at, path + ".id", "id " + std::to_string(l.id));
      // A placeholder is reported by the reader already.
      if (!l.fields.url_name.starts_with(k_placeholder) && !safe_url_name(l.fields.url_name))
        problems_.push_back(
            {l.at, path + ".url_name",
             "url_name " + text::quoted(l.fields.url_name) +
                 ": the page makes it a folder of the site and a part of its addresses, so it "
                 "may hold only 1 to 35 ASCII letters, digits, - and _, the first a letter or "
                 "a digit (e.g. en, pt-BR)"});
      once(url_names, l.fields.url_name, path, l.at, path + ".url_name", "url_name " + l.fields.url_name);
    }
    if (site_.profile) texts(site_.profile->texts, "profile");
    entries(site_.education, "education");
    entries(site_.experience, "experience");
    entries(site_.projects, "projects");
    entries(site_.categories, "categories");

    std::map<std::int32_t, std::string> skill_ids;
    std::map<std::string, std::string> skill_names, tag_names;
    std::map<std::string, std::string> keys_of;  // by name, of the skills that have a key
    std::set<std::string> called_by_key;
    const auto skills = [&](const std::vector<Skill>& list, const std::string& list_path) {
      for (std::size_t i = 0; i < list.size(); ++i) {
        const Skill& s = list[i];
        const std::string path = element(list_path, i);
        if (s.id_given)
          once(skill_ids, s.id, path, s.id_at, path + ".id", "skill id " + std::to_string(s.id));
        if (s.fields.skill)
          once(skill_names, *s.fields.skill, path, s.at, path + ".skill", "skill " + *s.fields.skill);
        if (s.key && s.fields.skill) keys_of.emplace(*s.fields.skill, *s.key);
        if (s.key && !s.fields.skill)
          problems_.push_back({s.key_at, path + ".key",
                               "a key goes with the skill's name (skill:), which the database keeps and "
                               "an export tags with"});
        if (!tag_name(s)) continue;
        const auto [first, inserted] = tag_names.emplace(*tag_name(s), path);
        if (inserted) {
          if (s.key) called_by_key.insert(*s.key);
          continue;
        }
        // Two skills of one name, neither with a key, are reported above.
        if (!s.key && !called_by_key.contains(*tag_name(s))) continue;
        problems_.push_back({s.key ? s.key_at : s.at, path + (s.key ? ".key" : ".skill"),
                             "tags could not tell this skill from " + first->second +
                                 ", which they also call " + *tag_name(s) +
                                 ": give one of them another key"});
      }
    };
    for (std::size_t i = 0; i < site_.categories.size(); ++i)
      skills(site_.categories[i].skills, element("categories", i) + ".skills");
    skills(site_.skills, "skills");

    for (std::size_t i = 0; i < site_.projects.size(); ++i) {
      std::set<std::string_view> tagged;
      const auto& tags = site_.projects[i].tags;
      for (std::size_t t = 0; t < tags.size(); ++t) {
        const std::string path = element(element("projects", i) + ".tags", t);
        const std::string& name = tags[t].skill;
        if (tag_names.contains(name)) {
          if (!tagged.insert(name).second) problems_.push_back({tags[t].at, path, "tag given twice"});
        } else if (const auto key = keys_of.find(name); key != keys_of.end()) {
          problems_.push_back(
              {tags[t].at, path, "skill " + name + " has the key " + key->second + ": tags call it so"});
        } else {
          problems_.push_back({tags[t].at, path, "no skill is named " + name + meant(name, tag_names)});
        }
      }
    }
    return std::move(problems_);
  }

 private:
  // Records the first holder of `key`; a second one is reported.
  template <class Key>
  void once(std::map<Key, std::string>& seen, const Key& key, const std::string& holder, Mark at,
            const std::string& path, const std::string& what) {
    // emplace() leaves an existing entry untouched, so later holders are all compared with the
    // first: three entries with id 4 give two problems, both naming the first entry.
    const auto [first, inserted] = seen.emplace(key, holder);
    if (!inserted) problems_.push_back({at, path, what + " is also " + first->second + "'s"});
  }

  template <class E>
  void entries(const std::vector<E>& list, std::string_view name) {
    // The map is local to one list, so education 1 and project 1 do not clash.
    std::map<std::int32_t, std::string> ids;
    for (std::size_t i = 0; i < list.size(); ++i) {
      const std::string path = element(name, i);
      // Only ids the file gives can clash: publish gives the others ids of their own.
      if (list[i].id_given)
        once(ids, list[i].id, path, list[i].id_at, path + ".id", "id " + std::to_string(list[i].id));
      texts(list[i].texts, path);
    }
  }

  template <class T>
  void texts(const std::vector<T>& texts, const std::string& path) {
    for (const T& t : texts)
      if (!languages_.contains(t.url_name))
        problems_.push_back(
            {t.at, path + ".texts." + t.url_name, "no language has the url_name " + t.url_name});
  }

  // " (did you mean Go?)" for a tag that names no skill. Worked out for the first few names only: a file of
  // thousands of wrong tags costs no more than its problem list.
  std::string meant(const std::string& name, const std::map<std::string, std::string>& skills) {
    // The limit counts distinct names, not tags. Answers are cached, an empty one included, so a
    // name already worked out keeps its suggestion after the limit is reached, while a new one
    // gets none.
    constexpr std::size_t k_most = 100;
    auto found = meant_.find(name);
    if (found == meant_.end()) {
      if (meant_.size() >= k_most) return {};
      std::vector<std::string_view> names;
      names.reserve(skills.size());
      for (const auto& [skill, holder] : skills) names.push_back(skill);
      const std::string_view best = nearest(name, names);
      found =
          meant_.emplace(name, best.empty() ? std::string() : " (did you mean " + std::string(best) + "?)")
              .first;
    }
    return found->second;
  }

  const Site& site_;
  std::set<std::string> languages_;
  std::vector<Problem> problems_;
  std::map<std::string, std::string> meant_;
};

// A language the profile has texts in is one the site is written in, and the page offers; any other is only
// spoken. Of those written in, the entries left without their texts.
class LanguageWarnings {
 public:
  LanguageWarnings(const Site& site, std::vector<Problem>& out) : site_(site), out_(out) {}

  void run() {
    if (!site_.profile) return;  // refused already
    std::vector<const InfoTexts*> profile_texts;
    for (const Language& l : site_.languages)
      profile_texts.push_back(texts_in(site_.profile->texts, l.fields.url_name));
    for (std::size_t i = 0; i < site_.languages.size(); ++i) {
      const Language& l = site_.languages[i];
      const std::string& url_name = l.fields.url_name;
      const std::string path = element("languages", i);
      // By its url_name, or by its name while the url_name is still to fill in.
      const std::string& called = url_name.starts_with(k_placeholder) ? l.fields.lang : url_name;
      if (!profile_texts[i] || !written_in(*profile_texts[i])) {
        out_.push_back({l.at, path,
                        "warning: language " + called +
                            (profile_texts[i] ? ": its profile texts are all empty" : ": no profile texts") +
                            " (title, description…); it is spoken-only and the page will not offer it"});
        continue;
      }
      std::vector<std::string> missing;
      std::string fields;
      // A profile text that another language the site is written in has, and this one lacks.
      boost::mp11::mp_for_each<boost::describe::describe_members<InfoTexts, boost::describe::mod_public>>(
          [&](auto d) {
            if ((profile_texts[i]->*d.pointer).has_value()) return;
            for (const InfoTexts* other : profile_texts)
              if (other && (other->*d.pointer).has_value()) {
                fields += (fields.empty() ? "" : ", ") + std::string(d.name);
                return;
              }
          });
      if (!fields.empty()) missing.push_back("the profile's " + fields);
      section(site_.education, "education", url_name, missing);
      section(site_.experience, "experience", url_name, missing);
      section(site_.projects, "projects", url_name, missing);
      section(site_.categories, "categories", url_name, missing);
      if (missing.empty()) continue;
      std::string message = "warning: language " + called + ": texts missing for ";
      for (std::size_t m = 0; m < missing.size(); ++m) message += (m ? "; " : "") + missing[m];
      out_.push_back({l.at, path, std::move(message)});
    }
  }

 private:
  template <class T>
  static const T* texts_in(const std::vector<Texts<T>>& texts, const std::string& url_name) {
    // The first match wins, and the pointer leads into the site's own vector, so it holds only
    // while that vector is unchanged.
    for (const auto& t : texts)
      if (t.url_name == url_name) return &t.fields;
    return nullptr;
  }

  // "projects 3, 5": the ids of the entries without texts in this language, which its page leaves out (or,
  // for a category, shows without a name).
  template <class E>
  static void section(const std::vector<E>& entries, std::string_view name, const std::string& url_name,
                      std::vector<std::string>& missing) {
    // Bounds the message, not the count: with 12 entries lacking texts, the first ten ids are
    // listed, followed by "and 2 more".
    constexpr std::size_t k_listed = 10;
    std::string ids;
    std::size_t count = 0;
    for (const E& e : entries) {
      if (texts_in(e.texts, url_name)) continue;
      if (++count <= k_listed) ids += (ids.empty() ? "" : ", ") + std::to_string(e.id);
    }
    if (count == 0) return;
    if (count > k_listed) ids += " and " + std::to_string(count - k_listed) + " more";
    missing.push_back(std::string(name) + " " + ids);
  }

  const Site& site_;
  std::vector<Problem>& out_;
};

// What an address field holds: a picture (an image the page loads), a document or page it links to, or a
// place that is a web address by nature (a repository, a running application), never a file.
enum class AddressKind { picture, link, web };

// visit(value, at, path, kind) for every address field of the site that holds something.
template <class Visit>
void for_each_address(const Site& site, Visit&& visit) {
  const auto one = [&](const Text& value, Mark at, const std::string& path, AddressKind kind) {
    if (value && !value->empty()) visit(*value, at, path, kind);
  };
  if (site.profile) {
    one(site.profile->fields.profile_pic, site.profile->at, "profile.profile_pic", AddressKind::picture);
    for (const auto& t : site.profile->texts)
      one(t.fields.pdf_url, t.at, "profile.texts." + t.url_name + ".pdf_url", AddressKind::link);
  }
  for (std::size_t i = 0; i < site.education.size(); ++i)
    one(site.education[i].fields.picture_url, site.education[i].at, element("education", i) + ".picture_url",
        AddressKind::picture);
  for (std::size_t i = 0; i < site.experience.size(); ++i)
    one(site.experience[i].fields.picture_url, site.experience[i].at,
        element("experience", i) + ".picture_url", AddressKind::picture);
  for (std::size_t i = 0; i < site.projects.size(); ++i) {
    const Project& p = site.projects[i];
    const std::string path = element("projects", i);
    one(p.fields.picture_name, p.at, path + ".picture_name", AddressKind::picture);
    one(p.fields.github_link, p.at, path + ".github_link", AddressKind::web);
    one(p.fields.report_link, p.at, path + ".report_link", AddressKind::link);
    one(p.fields.archive_link, p.at, path + ".archive_link", AddressKind::link);
    one(p.fields.app_link, p.at, path + ".app_link", AddressKind::web);
  }
}

// Addresses the page could not carry safely: another scheme than it writes (javascript:, data:), or a path
// that leads out of the files place (//evil.example/p.png is another host). Refused, not left out quietly:
// the owner would not see that the page lacks them.
void address_problems(const Site& site, std::vector<Problem>& out) {
  for_each_address(site, [&](const std::string& value, Mark at, const std::string& path, AddressKind kind) {
    const std::string scheme = ascii_lower(address_scheme(value));
    if (!scheme.empty()) {
      const bool web = scheme == "http" || scheme == "https";
      if (kind == AddressKind::picture ? !web : !(web || scheme == "mailto" || scheme == "tel"))
        out.push_back({at, path,
                       kind == AddressKind::picture
                           ? "a picture is an http or https address, or a path; not a " + scheme + ": one"
                           : "the page links only to http, https, mailto and tel addresses; not to a " +
                                 scheme + ": one"});
    } else if (kind != AddressKind::web && !looks_like_host(value) && !safe_relative_path(value)) {
      out.push_back({at, path,
                     "this path could lead out of the files place (render --files): write it from there, "
                     "without / or \\ in front, without \\, . or .. segments and control characters"});
    }
  });
}

// Addresses the page would read otherwise than the owner meant.
void address_warnings(const Site& site, std::vector<Problem>& out) {
  for_each_address(site, [&](const std::string& value, Mark at, const std::string& path, AddressKind kind) {
    if (!address_scheme(value).empty()) return;
    if (kind == AddressKind::web || looks_like_host(value))
      out.push_back(
          {at, path,
           std::string("warning: no https:// in front: the page would take it for a file's path, not this "
                       "address; write ") +
               (value.starts_with("//") ? "https:" : "https://") + value});
  });
}

// Texts that hold HTML tags, which the owner may have meant as markup: the page escapes every text.
class MarkupWarnings {
 public:
  explicit MarkupWarnings(std::vector<Problem>& out) : out_(out) {}

  void run(const Site& site) {
    for (std::size_t i = 0; i < site.languages.size(); ++i)
      fields(site.languages[i].fields, site.languages[i].at, [&] { return element("languages", i); });
    if (site.profile) entry(*site.profile, [] { return std::string("profile"); });
    entries(site.education, "education");
    entries(site.experience, "experience");
    entries(site.projects, "projects");
    entries(site.categories, "categories");
    for (std::size_t i = 0; i < site.categories.size(); ++i)
      skills(site.categories[i].skills, [&] { return element("categories", i) + ".skills"; });
    skills(site.skills, [] { return std::string("skills"); });
  }

 private:
  template <class E>
  void entries(const std::vector<E>& list, std::string_view name) {
    for (std::size_t i = 0; i < list.size(); ++i) entry(list[i], [&] { return element(name, i); });
  }

  template <class E, class Path>
  void entry(const E& e, const Path& path) {
    fields(e.fields, e.at, path);
    for (const auto& t : e.texts) fields(t.fields, t.at, [&] { return path() + ".texts." + t.url_name; });
  }

  template <class Path>
  void skills(const std::vector<Skill>& list, const Path& path) {
    for (std::size_t i = 0; i < list.size(); ++i)
      fields(list[i].fields, list[i].at, [&] { return element(path(), i); });
  }

  // Paths are made only for a text that holds a tag: most hold none.
  template <class Fields, class Path>
  void fields(const Fields& f, Mark at, const Path& path) {
    boost::mp11::mp_for_each<boost::describe::describe_members<Fields, boost::describe::mod_public>>(
        [&](auto d) {
          using T = std::remove_cvref_t<decltype(f.*d.pointer)>;
          const std::string* value = nullptr;
          if constexpr (std::is_same_v<T, Text>)
            value = (f.*d.pointer) ? &*(f.*d.pointer) : nullptr;
          else if constexpr (std::is_same_v<T, std::string>)
            value = &(f.*d.pointer);
          // A url_name with a tag in it is refused already.
          if (!value || std::string_view(d.name) == "url_name") return;
          if (const std::string tag = markup_tag(*value); !tag.empty())
            out_.push_back({at, path() + "." + d.name,
                            "warning: holds markup (" + tag + "); the page shows it as plain text"});
        });
  }

  std::vector<Problem>& out_;
};

// A name as a reader may not tell it from another: composed, its case folded and its white space left
// out, so that Python, python and "Py thon" are one.
std::string lookalike(std::string_view name) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  icu::UnicodeString s =
      icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
  if (U_SUCCESS(status)) s = nfc->normalize(s, status);
  s.foldCase();
  icu::UnicodeString kept;
  for (int32_t i = 0; i < s.length(); i = s.moveIndex32(i, 1))
    if (const UChar32 c = s.char32At(i); !u_isUWhiteSpace(c)) kept.append(c);
  std::string out;
  kept.toUTF8String(out);
  return out;
}

// Skills and categories whose names differ only in case or spacing: most likely one meant twice, which the
// page would show as two, each with a part of the projects. Identical skill names are check()'s problem.
class LookalikeWarnings {
 public:
  explicit LookalikeWarnings(std::vector<Problem>& out) : out_(out) {}

  void run(const Site& site) {
    std::map<std::string, Seen> categories, skills;
    for (std::size_t c = 0; c < site.categories.size(); ++c) {
      const Category& category = site.categories[c];
      const std::string path = element("categories", c);
      one(categories, "category", category.fields.name, path, category.at, path + ".name", true);
      for (std::size_t i = 0; i < category.skills.size(); ++i)
        skill(skills, category.skills[i], element(path + ".skills", i));
    }
    for (std::size_t i = 0; i < site.skills.size(); ++i) skill(skills, site.skills[i], element("skills", i));
  }

 private:
  struct Seen {
    std::string name;
    std::string holder;
  };

  void skill(std::map<std::string, Seen>& names, const Skill& s, const std::string& path) {
    if (s.fields.skill) one(names, "skill", *s.fields.skill, path, s.at, path + ".skill", false);
  }

  // Warns of `name` when an earlier one of its kind looks the same; `same_too` when an identical name is
  // nowhere else reported.
  void one(std::map<std::string, Seen>& seen, std::string_view kind, const std::string& name,
           const std::string& holder, Mark at, const std::string& path, bool same_too) {
    const auto [first, inserted] = seen.emplace(lookalike(name), Seen{name, holder});
    if (inserted || (first->second.name == name && !same_too)) return;
    const std::string what(kind);
    out_.push_back({at, path,
                    first->second.name == name
                        ? "warning: " + what + " " + name + " is also " + first->second.holder +
                              "'s name; if they are one " + what + ", keep one of them"
                        : "warning: " + what + " " + text::quoted(name) + " differs from " +
                              first->second.holder + "'s " + text::quoted(first->second.name) +
                              " only in case or spacing; if they are one " + what + ", keep one of them"});
  }

  std::vector<Problem>& out_;
};

}  // namespace

bool written_in(const InfoTexts& texts) {
  bool any = false;
  boost::mp11::mp_for_each<boost::describe::describe_members<InfoTexts, boost::describe::mod_public>>(
      [&](auto d) { any = any || ((texts.*d.pointer).has_value() && !(texts.*d.pointer)->empty()); });
  return any;
}

std::vector<const Language*> text_languages(const Site& site) {
  std::vector<const Language*> out;
  if (!site.profile) return out;
  for (const Language& l : site.languages)
    for (const auto& t : site.profile->texts)
      if (t.url_name == l.fields.url_name && written_in(t.fields)) {
        out.push_back(&l);
        break;
      }
  return out;
}

std::vector<Problem> check(const Site& site) {
  std::vector<Problem> problems = Checker(site).run();
  address_problems(site, problems);
  return problems;
}

std::vector<Problem> warnings(const Site& site) {
  std::vector<Problem> out;
  LanguageWarnings(site, out).run();
  address_warnings(site, out);
  MarkupWarnings(out).run(site);
  LookalikeWarnings(out).run(site);
  return out;
}

std::string summary(const Site& site) {
  // Skills inside and outside categories are added together. Tags are counted by use, so two
  // projects tagged "Go" make 2 tags.
  std::size_t skills = site.skills.size(), tags = 0;
  for (const Category& c : site.categories) skills += c.skills.size();
  for (const Project& p : site.projects) tags += p.tags.size();
  // Only a count of 1 takes the singular, so an empty list reads "0 projects".
  const auto n = [](std::size_t count, std::string_view one, std::string_view many) {
    return std::to_string(count) + " " + std::string(count == 1 ? one : many);
  };
  return n(site.languages.size(), "language", "languages") + ", " +
         (site.profile ? "a profile" : "no profile") + ", " +
         n(site.education.size(), "education entry", "education entries") + ", " +
         n(site.experience.size(), "experience entry", "experience entries") + ", " +
         n(site.projects.size(), "project", "projects") + ", " +
         n(site.categories.size(), "category", "categories") + ", " + n(skills, "skill", "skills") + ", " +
         n(tags, "tag", "tags");
}

ReadResult read_and_check(std::string_view text) {
  ReadResult r = read_site(text);
  // Text that is not YAML reads as an empty site, which is not what the file declares.
  if (!r.readable) return r;
  // A field the reader has reported (missing, not UTF-8) holds what the checks cannot judge: once is enough.
  std::set<std::string> reported;
  for (const Problem& p : r.problems)
    if (!p.path.empty()) reported.insert(p.path);
  for (auto& p : check(r.site))
    if (!reported.contains(p.path)) r.problems.push_back(std::move(p));
  r.warnings = warnings(r.site);
  return r;
}

}  // namespace content
