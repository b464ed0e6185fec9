-- Benchmark-size content for db/schema.sql: 3 languages, 30 projects, 6 schools, 6 jobs, 8 categories,
-- 60 skills and 120 project tags, every text in each language. Generated in place so that the sizes are
-- easy to change; the texts are filler of about the length a real résumé has.

BEGIN;

INSERT INTO public.languages (id, lang, icon_alpha, level, url_name) VALUES
  (1, 'English', 'gb', 'Fluent (C1)', 'en'),
  (2, 'Français', 'fr', 'Native', 'fr'),
  (3, 'Deutsch', 'de', 'Intermediate (B1)', 'de');

INSERT INTO public.info (full_name, phone_number, email, birth_year, profile_pic) VALUES
  ('Élise Marchand', '+33 6 00 00 00 00', 'elise.marchand@example.org', '1996-04-17', 'profile/elise.webp');

INSERT INTO public.info_text (lang_id, title, softskills, interests, description, pdf_url)
SELECT l, 'Backend developer (' || l || ')',
       repeat('Patient debugger, clear writer. ', 4),
       repeat('Bouldering, film photography. ', 3),
       repeat('I build small, fast services and the tooling around them. ', 6),
       'cv/elise-' || l || '.pdf'
FROM generate_series(1, 3) AS l;

INSERT INTO public.education (id, school, picture_url, start_year, end_year)
SELECT i, 'School number ' || i, 'schools/' || i || '.webp',
       make_date(2008 + 2 * i, 9, 1), CASE WHEN i < 6 THEN make_date(2010 + 2 * i, 6, 30) END
FROM generate_series(1, 6) AS i;

INSERT INTO public.education_text (education_id, lang_id, speciality, school_options, school_location)
SELECT i, l, 'Speciality ' || i || ' in language ' || l, repeat('Options and majors. ', 3), 'Rennes, France'
FROM generate_series(1, 6) AS i, generate_series(1, 3) AS l;

INSERT INTO public.experience (id, enterprise, picture_url, start_year, end_year)
SELECT i, 'Enterprise ' || i, 'jobs/' || i || '.webp',
       make_date(2012 + 2 * i, 1, 2), CASE WHEN i < 6 THEN make_date(2013 + 2 * i, 12, 16) END
FROM generate_series(1, 6) AS i;

INSERT INTO public.experience_text (experience_id, lang_id, job_position, job_description, enterprise_location)
SELECT i, l, 'Position ' || i || ' in language ' || l,
       repeat('Designed, built and ran services for the team. ', 5), 'Brest, France'
FROM generate_series(1, 6) AS i, generate_series(1, 3) AS l;

INSERT INTO public.project (id, date_done, picture_name, type_project, github_link, report_link, archive_link,
                            app_link)
SELECT i, DATE '2015-01-15' + 60 * i, 'projects/' || i || '.webp',
       (ARRAY['school', 'personal', 'work'])[1 + i % 3],
       'https://git.example.org/elise/project-' || i,
       CASE WHEN i % 2 = 0 THEN 'reports/' || i || '.pdf' END,
       CASE WHEN i % 3 = 0 THEN 'archives/' || i || '.zip' END,
       CASE WHEN i % 4 = 0 THEN 'https://app.example.org/' || i END
FROM generate_series(1, 30) AS i;

INSERT INTO public.project_text (project_id, lang_id, title, description, short_description)
SELECT i, l, 'Project ' || i || ' (' || l || ')',
       repeat('What the project does, how it was built and what came out of it. ', 5),
       'A one-line summary of project ' || i
FROM generate_series(1, 30) AS i, generate_series(1, 3) AS l;

INSERT INTO public.categories (id, name, icon, type_icon)
SELECT i, 'category-' || i, 'icons/category-' || i || '.svg', 'svg'
FROM generate_series(1, 8) AS i;

INSERT INTO public.categories_text (category_id, lang_id, name)
SELECT i, l, 'Category ' || i || ' (' || l || ')'
FROM generate_series(1, 8) AS i, generate_series(1, 3) AS l;

INSERT INTO public.skills (id, category_id, skill, icon, type_icon, color, is_shown)
SELECT i, 1 + (i - 1) % 8, 'Skill ' || i, 'icons/skill-' || i || '.svg', 'svg',
       '#' || lpad(to_hex(i * 4099 % 16777216), 6, '0'), i % 10 <> 0
FROM generate_series(1, 60) AS i;

-- Four distinct skills per project (steps of 13 modulo 60 never meet within four).
INSERT INTO public.project_tags (project_id, skills_id)
SELECT p, 1 + (7 * p + 13 * k) % 60
FROM generate_series(1, 30) AS p, generate_series(0, 3) AS k;

COMMIT;

ANALYZE;
