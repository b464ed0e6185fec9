#include "content/publish.hpp"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>

#include "content/load.hpp"
#include "content/sections.hpp"
#include "content/sql.hpp"
#include "pg/error_text.hpp"
#include "text/quoted.hpp"

namespace content {

namespace {

using pg::Result;

// Taken for the length of a publish's transaction, so that two publishes never interleave.
constexpr const char* k_lock = "SELECT pg_advisory_xact_lock(8531286366325945701)";  // "vitae-cn"

std::string joined(const std::vector<const char*>& columns, const std::string& left,
                   const std::string& right) {
  std::string on;
  for (const char* c : columns) on += (on.empty() ? "" : " AND ") + left + "." + c + " = " + right + "." + c;
  return on;
}

long number(const Result& r, int row, int column) {
  return std::atol(PQgetvalue(r.get(), row, column));
}

// "a, b and c"
std::string listed(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i)
    out += (i == 0 ? "" : i + 1 == items.size() ? " and " : ", ") + items[i];
  return out;
}

// The time limits and durability of the publish's own transaction, whatever the server's defaults: the lock
// is never held past them, and "published" means committed to disk. A dead client is noticed while a
// statement runs, where the server can (client_connection_check_interval is PostgreSQL 14's).
void limit(PGconn* db, const PublishOptions& options) {
  const char* values[] = {options.lock_timeout.c_str(), options.timeout.c_str()};
  Result r(
      PQexecParams(db,
                   "SELECT set_config('lock_timeout', $1, true), set_config('statement_timeout', $2, true), "
                   "set_config('idle_in_transaction_session_timeout', $2, true), "
                   "set_config('synchronous_commit', 'on', true), "
                   "(SELECT set_config(name, '2s', true) FROM pg_settings "
                   "WHERE name = 'client_connection_check_interval')",
                   2, nullptr, values, nullptr, nullptr, 0));
  if (PQresultStatus(r.get()) != PGRES_TUPLES_OK)
    throw failure(db, r.get(),
                  "VITAE_PUBLISH_LOCK_TIMEOUT and VITAE_PUBLISH_TIMEOUT take PostgreSQL durations "
                  "(90s, 10min, 0 for none)");
}

void take_lock(PGconn* db, const PublishOptions& options) {
  stop_if_asked();
  Result r(PQexec(db, k_lock));
  if (PQresultStatus(r.get()) == PGRES_TUPLES_OK) return;
  if (pg::error_field(r.get(), PG_DIAG_SQLSTATE) == "55P03")
    throw Failure("another publish has held the publish lock for " + options.lock_timeout +
                  " (VITAE_PUBLISH_LOCK_TIMEOUT); try again once it is done");
  throw failure(db, r.get(), "waiting for another publish");
}

// The new content goes to tables of its own first, where COPY is quick and names the entry of any row
// refused (CHECK constraints come along). Then only the rows that differ change: rows are compared by key
// and then column by column, where NULL and "" differ, through hashed anti-joins (linear in the site).
// Unchanged rows are neither rewritten nor checked again against their foreign keys, which are most of the
// work of a large publish.
void stage(PGconn* db, const Site& site, const std::string& file) {
  const std::vector<Copy> copies = copies_of(site);
  std::string create;
  for (const Table& t : load_tables())
    create += "CREATE TEMP TABLE new_" + std::string(t.name) + " (LIKE public." + t.name +
              " INCLUDING CONSTRAINTS) ON COMMIT DROP;";
  exec(db, create);
  for (const Copy& copy : copies) copy.send(db, file);
  // Rows are unique in both (each table has a key): when no old row went and there are as many new rows,
  // none came either, and the second comparison is skipped.
  std::string differ;
  for (const Table& t : load_tables()) {
    const std::string name = t.name;
    const std::string same =
        (t.key.empty() ? "" : joined(t.key, "n", "o") + " AND ") + "ROW(n.*) IS NOT DISTINCT FROM ROW(o.*)";
    differ += "CREATE TEMP TABLE gone_" + name + " ON COMMIT DROP AS SELECT o.* FROM public." + name +
              " o WHERE NOT EXISTS (SELECT FROM new_" + name + " n WHERE " + same + ");";
    differ += "CREATE TEMP TABLE came_" + name + " ON COMMIT DROP AS SELECT n.* FROM new_" + name +
              " n WHERE ((SELECT count(*) FROM gone_" + name + ") > 0 OR (SELECT count(*) FROM new_" + name +
              ") <> (SELECT count(*) FROM public." + name + ")) AND NOT EXISTS (SELECT FROM public." + name +
              " o WHERE " + same + ");";
  }
  exec(db, differ, PGRES_COMMAND_OK, "comparing the content");
}

// One table's rows before and after, and those that went and came: the staged comparison's counts.
struct Count {
  long before, after, gone, came;
};
using Counts = std::map<std::string, Count>;

// By key: a row that went and came back under the same key is one that changed.
Counts count_tables(PGconn* db, std::vector<TableChange>& changes) {
  const std::span<const Table> tables = load_tables();
  std::string counts;
  for (std::size_t i = 0; i < tables.size(); ++i) {
    const Table& t = tables[i];
    const std::string name = t.name;
    const std::string matched = t.key.empty() ? "least((SELECT count(*) FROM gone_" + name +
                                                    "), (SELECT count(*) FROM came_" + name + "))"
                                              : "(SELECT count(*) FROM gone_" + name + " g JOIN came_" +
                                                    name + " c ON " + joined(t.key, "g", "c") + ")";
    counts += std::string(counts.empty() ? "" : " UNION ALL ") + "SELECT " + std::to_string(i) +
              ", (SELECT count(*) FROM public." + name + "), (SELECT count(*) FROM new_" + name +
              "), (SELECT count(*) FROM gone_" + name + "), (SELECT count(*) FROM came_" + name + "), " +
              matched;
  }
  const Result counted = exec(db, counts + " ORDER BY 1", PGRES_TUPLES_OK);
  Counts count;
  for (int i = 0; i < counted.rows(); ++i) {
    const Table& t = tables[static_cast<std::size_t>(number(counted, i, 0))];
    const long matched = number(counted, i, 5);
    count[t.name] = {number(counted, i, 1), number(counted, i, 2), number(counted, i, 3),
                     number(counted, i, 4)};
    changes.push_back({t.name, number(counted, i, 2), number(counted, i, 4) - matched, matched,
                       number(counted, i, 3) - matched});
  }
  return count;
}

// Entries kept whose own row, texts or tags differ: the parents of every row that goes or comes, among the
// ids both the old and the new content hold. A query of their ids.
std::string changed_entries(const EntrySection& section) {
  const std::string table(section.table), parent_column(section.parent_column);
  std::string parents = "SELECT id FROM gone_" + table + " UNION SELECT id FROM came_" + table;
  for (const std::string_view rows : {section.texts_table, section.tags_table})
    if (!rows.empty())
      parents.append(" UNION SELECT ")
          .append(parent_column)
          .append(" FROM gone_")
          .append(rows)
          .append(" UNION SELECT ")
          .append(parent_column)
          .append(" FROM came_")
          .append(rows);
  return "SELECT x.id FROM (" + parents + ") x WHERE EXISTS (SELECT FROM public." + table +
         " o WHERE o.id = x.id) AND EXISTS (SELECT FROM new_" + table + " n WHERE n.id = x.id)";
}

// `4 "Tide tables"`, or the id alone for an entry without a name.
std::string entry_label(const Result& r, int row, int id_column, int name_column) {
  std::string label = PQgetvalue(r.get(), row, id_column);
  if (!PQgetisnull(r.get(), row, name_column))
    label.append(" ").append(text::quoted(PQgetvalue(r.get(), row, name_column)));
  return label;
}

// The labels of `rows` (an id, then a name), in their order.
std::vector<std::string> labels(PGconn* db, const std::string& rows) {
  const Result r = exec(db, rows, PGRES_TUPLES_OK);
  std::vector<std::string> out;
  for (int i = 0; i < r.rows(); ++i) out.push_back(entry_label(r, i, 0, 1));
  return out;
}

// What names a row `e` of a table of entries, in the content `from` ("public." before, "new_" after).
std::string entry_name(const EntrySection& s, const std::string& from) {
  const std::string title(s.title_column);
  const std::string text = "(SELECT t." + title + " FROM " + from + std::string(s.texts_table) +
                           " t WHERE t." + std::string(s.parent_column) + " = e.id AND t." + title +
                           " <> '' ORDER BY t.lang_id LIMIT 1)";
  return s.name_column.empty() ? text
                               : "coalesce(nullif(e." + std::string(s.name_column) + ", ''), " + text + ")";
}

// The added, changed and removed entries of a table keyed by id, by `name` (of a row `e`, in the content
// `from`); `changed` selects the changed ids. Only the kinds that have any are asked for.
void name_entries(PGconn* db, SectionChange& change, const std::string& table,
                  const std::function<std::string(const std::string& from)>& name,
                  const std::string& changed) {
  // The first rows, then their names: a name is a lookup in the texts, for those few only. The new content
  // in the file's order (its rows were copied in it), the old one by id.
  const auto rows = [&](const std::string& from, const std::string& ids) {
    const std::string order = from == "new_" ? "ctid" : "id";
    return "SELECT e.id, " + name(from) + " FROM (SELECT r.*, r." + order + " AS at FROM " + from + table +
           " r WHERE r.id IN (" + ids + ") ORDER BY r." + order + " LIMIT " + std::to_string(k_named) +
           ") e ORDER BY e.at";
  };
  // An id that came and did not go is new; one that went and did not come, gone.
  if (change.added > 0)
    change.added_names =
        labels(db, rows("new_", "SELECT id FROM came_" + table + " EXCEPT SELECT id FROM gone_" + table));
  if (change.changed > 0) change.changed_names = labels(db, rows("new_", changed));
  if (change.removed > 0)
    change.removed_names =
        labels(db, rows("public.", "SELECT id FROM gone_" + table + " EXCEPT SELECT id FROM came_" + table));
}

// A tag as `"Go" on 4 "Tide tables"`: the tags that came are added, those that went removed (a tag is its
// key alone).
void name_tags(PGconn* db, SectionChange& change) {
  const EntrySection& projects = k_entry_sections[2];
  const auto rows = [&](const std::string& tags, const std::string& from) {
    return "SELECT e.id, " + entry_name(projects, from) + ", (SELECT s.skill FROM " + from +
           "skills s WHERE s.id = g.skills_id) FROM (SELECT t.*, t.ctid AS at FROM " + tags +
           " t ORDER BY t.ctid LIMIT " + std::to_string(k_named) + ") g JOIN " + from +
           "project e ON e.id = g.project_id ORDER BY g.at";
  };
  const auto labelled = [&](const std::string& tags, const std::string& from) {
    const Result r = exec(db, rows(tags, from), PGRES_TUPLES_OK);
    std::vector<std::string> out;
    for (int i = 0; i < r.rows(); ++i)
      out.push_back((PQgetisnull(r.get(), i, 2) ? std::string("a skill without a name")
                                                : text::quoted(PQgetvalue(r.get(), i, 2))) +
                    " on " + entry_label(r, i, 0, 1));
    return out;
  };
  if (change.added > 0) change.added_names = labelled("came_project_tags", "new_");
  if (change.removed > 0) change.removed_names = labelled("gone_project_tags", "public.");
}

// The owner's sections from the tables' counts: an entry with its texts (and tags) is one.
std::vector<SectionChange> count_sections(PGconn* db, const std::vector<TableChange>& tables, Counts& count) {
  const auto table = [&](std::string_view name) -> const TableChange& {
    return *std::find_if(tables.begin(), tables.end(), [&](const TableChange& t) { return t.table == name; });
  };
  const auto section = [&](std::string_view singular, std::string_view plural, std::string_view name) {
    const TableChange& t = table(name);
    const Count& c = count[std::string(name)];
    SectionChange change{.singular = std::string(singular), .plural = std::string(plural)};
    change.before = c.before;
    change.after = c.after;
    change.added = t.added;
    change.changed = t.changed;
    change.removed = t.removed;
    return change;
  };
  // Languages and skills: changed when their id went and came back.
  const auto kept = [](const std::string& table) {
    return "SELECT id FROM gone_" + table + " INTERSECT SELECT id FROM came_" + table;
  };
  std::vector<SectionChange> sections;
  sections.push_back(section("language", "languages", "languages"));
  name_entries(
      db, sections.back(), "languages", [](const std::string&) { return std::string("e.url_name"); },
      kept("languages"));
  {
    const Count &info = count["info"], &texts = count["info_text"];
    SectionChange profile{.singular = "profile", .plural = "profile"};
    profile.before = info.before + texts.before > 0;
    profile.after = info.after + texts.after > 0;
    profile.added = profile.after > profile.before;
    profile.removed = profile.before > profile.after;
    profile.changed = profile.before && profile.after && info.gone + info.came + texts.gone + texts.came > 0;
    sections.push_back(profile);
  }
  for (const EntrySection& s : k_entry_sections) {
    SectionChange change = section(s.singular, s.plural, s.table);
    const std::string changed = changed_entries(s);
    change.changed = number(exec(db, "SELECT count(*) FROM (" + changed + ") c", PGRES_TUPLES_OK), 0, 0);
    name_entries(
        db, change, std::string(s.table), [&](const std::string& from) { return entry_name(s, from); },
        changed);
    sections.push_back(change);
  }
  sections.push_back(section("skill", "skills", "skills"));
  name_entries(
      db, sections.back(), "skills", [](const std::string&) { return std::string("e.skill"); },
      kept("skills"));
  sections.push_back(section("tag", "tags", "project_tags"));
  name_tags(db, sections.back());
  return sections;
}

// What publishing would remove, when it is more than half the site or the whole of a section.
std::string refusal(const PublishReport& report, const std::string& file) {
  long rows = 0, removed = 0;
  for (const TableChange& t : report.tables) {
    rows += t.rows - t.added + t.removed;
    removed += t.removed;
  }
  std::vector<std::string> what;
  bool whole = false;
  for (const SectionChange& s : report.sections) {
    if (s.removed == 0) continue;
    const bool all = s.after == 0;
    whole = whole || all;
    if (s.singular == s.plural)
      what.push_back("the " + s.singular);
    else if (all)
      what.push_back((s.before == 1 ? "the only " : "all ") + count_of(s.before, s));
    else
      what.push_back(std::to_string(s.removed) + " of the " + count_of(s.before, s));
  }
  if (!whole && removed * 2 <= rows) return {};
  return file + " would remove " + listed(what) + " (" + std::to_string(removed) + " of the site's " +
         std::to_string(rows) +
         " rows). If that is what you want, publish it with --allow-removals; if not, the file may be cut "
         "short "
         "or not the whole site (vitae-content export writes what is published).";
}

// Old rows go children first, new rows come parents first. Deleting a parent row that changed takes its
// children along, which come back with the new rows, and a category's skills lose their category_id, which
// is given back.
void apply(PGconn* db, Counts& count) {
  const std::span<const Table> tables = load_tables();
  bool deleted = false;
  for (auto t = tables.rbegin(); t != tables.rend(); ++t) {
    if (count[t->name].gone == 0) continue;
    deleted = true;
    const std::string name = t->name;
    exec(db,
         t->key.empty() ? "DELETE FROM public." + name
                        : "DELETE FROM public." + name + " o USING gone_" + name + " g WHERE " +
                              joined(t->key, "o", "g"),
         PGRES_COMMAND_OK, "publishing " + name);
  }
  for (const Table& t : tables) {
    const std::string name = t.name;
    if (name == "skills" && count["categories"].gone > 0)
      exec(db,
           "UPDATE public.skills o SET category_id = n.category_id FROM new_skills n WHERE o.id = n.id AND "
           "o.category_id IS NULL AND n.category_id IS NOT NULL",
           PGRES_COMMAND_OK, "publishing skills");
    if (!deleted && count[name].came == 0) continue;
    // In the file's order, which the service's statements that leave the order open then meet.
    exec(db,
         "INSERT INTO public." + name + " SELECT n.* FROM new_" + name +
             " n WHERE NOT EXISTS (SELECT FROM public." + name + " o" +
             (t.key.empty() ? "" : " WHERE " + joined(t.key, "o", "n")) + ") ORDER BY n.ctid",
         PGRES_COMMAND_OK, "publishing " + name);
  }
}

}  // namespace

std::string count_of(long n, const SectionChange& s) {
  if (s.singular == s.plural) return s.singular;
  return std::to_string(n) + " " + (n == 1 ? s.singular : s.plural);
}

PublishReport publish(PGconn* db, const Site& file_site, const std::string& file,
                      const PublishOptions& options) {
  const StopWhen stop(options.stop);
  PublishReport report;
  exec(db, "BEGIN");
  try {
    limit(db, options);
    take_lock(db, options);
    Site site = file_site;
    report.new_ids = settle_ids(db, site);
    stage(db, site, file);
    Counts count = count_tables(db, report.tables);
    report.sections = count_sections(db, report.tables, count);

    if (!options.allow_removals) report.refused = refusal(report, file);
    if (!report.refused.empty()) {
      exec(db, "ROLLBACK");
      return report;
    }
    apply(db, count);
    // The service's plans follow the new content at once rather than when autovacuum comes by.
    std::string analyze;
    for (const TableChange& c : report.tables)
      if (c.added + c.changed + c.removed > 0)
        analyze += (analyze.empty() ? "" : ", ") + ("public." + c.table);
    if (!analyze.empty() && !options.dry_run) exec(db, "ANALYZE " + analyze);
    exec(db, options.dry_run ? "ROLLBACK" : "COMMIT");
    return report;
  } catch (...) {
    PQclear(PQexec(db, "ROLLBACK"));
    throw;
  }
}

}  // namespace content
