#!/usr/bin/env python3
# Writes a large site file on standard output: 3 languages, PROJECTS projects (default 2000) with 25 tags
# each (50,000 in all) over 500 skills in 20 categories, and a few timeline entries.
import sys

projects = int(sys.argv[1]) if len(sys.argv) > 1 else 2000
langs = [("en", "English", "gb"), ("fr", "Français", "fr"), ("de", "Deutsch", "de")]
out = []
w = out.append
w("languages:")
for code, name, flag in langs:
    w(f"  - url_name: {code}\n    lang: {name}\n    icon_alpha: {flag}\n    level: Fluent")
w("profile:\n  full_name: Bench Owner\n  birth_year: 1990-01-01\n  texts:")
for code, _, _ in langs:
    w(f"    {code}:\n      title: Title {code}\n      description: A description in {code}.")
for section, name_key, texts in (("education", "school", ("speciality", "school_options", "school_location")),
                                 ("experience", "enterprise", ("job_position", "job_description", "enterprise_location"))):
    w(f"{section}:")
    for i in range(20):
        w(f"  - {name_key}: Place {i}\n    start_year: {2000 + i}-09-01\n    end_year: {2001 + i}-06-30\n    texts:")
        for code, _, _ in langs:
            w(f"      {code}:")
            for t in texts:
                w(f"        {t}: {t} {i} in {code}")
skills = 500
w("categories:")
for c in range(20):
    w(f"  - name: category-{c}\n    icon: icon-{c}\n    type_icon: material\n    texts:")
    for code, _, _ in langs:
        w(f"      {code}:\n        name: Category {c} ({code})")
    w("    skills:")
    for s in range(c * 25, c * 25 + 25):
        w(f"      - skill: Skill {s}\n        icon: skill-{s}\n        type_icon: devicon\n        color: \"#{s:06x}\"")
w("projects:")
for p in range(projects):
    w(f"  - date_done: {2000 + p % 25}-{1 + p % 12:02d}-{1 + p % 28:02d}\n    picture_name: projects/{p}.webp\n"
      f"    type_project: personal\n    github_link: https://git.example.org/p/{p}\n    texts:")
    for code, _, _ in langs:
        w(f"      {code}:\n        title: Project {p} ({code})\n"
          f"        description: What project {p} is about, told in {code}, with a sentence of some length.\n"
          f"        short_description: Project {p}")
    tags = ", ".join(f"Skill {(p * 7 + k * 19) % skills}" for k in range(25))
    w(f"    tags: [{tags}]")
print("\n".join(out))
