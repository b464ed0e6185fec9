#!/usr/bin/env python3
# Writes a large JSON Resume file on standard output, in language LANG (default en): PROJECTS projects
# (default 2000) with 25 keywords each over 500 skills in 20 skill groups, 20 jobs and 20 schools, the same
# shape as content-site.py's site. FIRST (default 0) projects more are inserted at the top, as an owner adds
# new work first.
import json
import sys

lang = sys.argv[1] if len(sys.argv) > 1 else "en"
projects = int(sys.argv[2]) if len(sys.argv) > 2 else 2000
first = int(sys.argv[3]) if len(sys.argv) > 3 else 0
skills = 500


def project(p):
    return {
        "name": f"Project {p} ({lang})",
        "description": f"What project {p} is about, told in {lang}, with a sentence of some length.",
        "highlights": [f"Project {p}"],
        "endDate": f"{2000 + p % 25}-{1 + p % 12:02d}-{1 + p % 28:02d}",
        "url": f"https://git.example.org/p/{p}",
        "type": "personal",
        "keywords": [f"Skill {(p * 7 + k * 19) % skills}" for k in range(25)],
    }


resume = {
    "basics": {"name": "Bench Owner", "label": f"Title {lang}", "summary": f"A description in {lang}."},
    "work": [{"name": f"Place {i}", "position": f"job_position {i} in {lang}", "startDate": f"{2000 + i}-09-01",
              "endDate": f"{2001 + i}-06-30", "summary": f"job_description {i} in {lang}",
              "location": f"enterprise_location {i} in {lang}"} for i in range(20)],
    "education": [{"institution": f"Place {i}", "studyType": f"speciality {i} in {lang}", "startDate": f"{2000 + i}-09-01",
                   "endDate": f"{2001 + i}-06-30", "courses": [f"school_options {i} in {lang}"]} for i in range(20)],
    "skills": [{"name": f"Category {c} ({lang})", "keywords": [f"Skill {s}" for s in range(c * 25, c * 25 + 25)]}
               for c in range(20)],
    "languages": [{"language": name, "fluency": "Fluent"} for name in ("English", "French", "German")],
    "projects": [project(p) for p in range(projects, projects + first)] + [project(p) for p in range(projects)],
}
json.dump(resume, sys.stdout, ensure_ascii=False, indent=1)
