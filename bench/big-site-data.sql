-- Loaded after bench/hostile-data.sql for a site of 10,000 projects (bench/run with BIG_SITE=10000): each
-- project past the first 300 with one tag, so that /project/1 and /tags are both answers of megabytes.

BEGIN;

INSERT INTO public.project (id, date_done, picture_name, type_project, github_link, report_link, archive_link,
                            app_link)
SELECT i, DATE '2015-01-15' + i % 3000, 'projects/' || i || '.webp',
       (ARRAY['school', 'personal', 'work'])[1 + i % 3],
       'https://git.example.org/elise/project-' || i,
       CASE WHEN i % 2 = 0 THEN 'reports/' || i || '.pdf' END,
       CASE WHEN i % 3 = 0 THEN 'archives/' || i || '.zip' END,
       CASE WHEN i % 4 = 0 THEN 'https://app.example.org/' || i END
FROM generate_series(301, 10000) AS i;

INSERT INTO public.project_text (project_id, lang_id, title, description, short_description)
SELECT i, l, 'Project ' || i || ' (' || l || ')',
       repeat('What the project does, how it was built and what came out of it. ', 5),
       'A one-line summary of project ' || i
FROM generate_series(301, 10000) AS i, generate_series(1, 3) AS l;

INSERT INTO public.project_tags (project_id, skills_id)
SELECT p, 1 + p % 60
FROM generate_series(301, 10000) AS p;

COMMIT;

ANALYZE;
