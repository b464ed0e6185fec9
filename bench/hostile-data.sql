-- Loaded after bench/bench-data.sql for bench/hostile: 300 projects, each tagged with every one of the 60
-- skills, so that /tags is about 2 MB (18,000 tags) and /getproject_programming/:lang_id runs 61 statements
-- of 300 rows each: the large answers and the long handler an attacker picks.

BEGIN;

INSERT INTO public.project (id, date_done, picture_name, type_project, github_link, report_link, archive_link,
                            app_link)
SELECT i, DATE '2015-01-15' + 10 * i, 'projects/' || i || '.webp',
       (ARRAY['school', 'personal', 'work'])[1 + i % 3],
       'https://git.example.org/elise/project-' || i,
       CASE WHEN i % 2 = 0 THEN 'reports/' || i || '.pdf' END,
       CASE WHEN i % 3 = 0 THEN 'archives/' || i || '.zip' END,
       CASE WHEN i % 4 = 0 THEN 'https://app.example.org/' || i END
FROM generate_series(31, 300) AS i;

INSERT INTO public.project_text (project_id, lang_id, title, description, short_description)
SELECT i, l, 'Project ' || i || ' (' || l || ')',
       repeat('What the project does, how it was built and what came out of it. ', 5),
       'A one-line summary of project ' || i
FROM generate_series(31, 300) AS i, generate_series(1, 3) AS l;

DELETE FROM public.project_tags;
INSERT INTO public.project_tags (project_id, skills_id)
SELECT p, s
FROM generate_series(1, 300) AS p, generate_series(1, 60) AS s;

COMMIT;

ANALYZE;
