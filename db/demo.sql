-- Demo content for db/schema.sql: the résumé of a fictional developer, in English (1, "en") and
-- French (2, "fr"). Names, numbers and links are made up.

BEGIN;

INSERT INTO public.languages (id, lang, icon_alpha, level, url_name) VALUES
  (1, 'English', 'gb', 'Fluent (C1)', 'en'),
  (2, 'Français', 'fr', 'Native', 'fr');

INSERT INTO public.info (full_name, phone_number, email, birth_year, profile_pic) VALUES
  ('Élise Marchand', '+33 6 00 00 00 00', 'elise.marchand@example.org', '1996-04-17', 'profile/elise.webp');

INSERT INTO public.info_text (lang_id, title, softskills, interests, description, pdf_url) VALUES
  (1, 'Backend developer — C++ and PostgreSQL',
   'Patient debugger, clear writer, enjoys reviewing code and mentoring interns.',
   'Bouldering, film photography, open data, Go (the board game).',
   'I build small, fast services and the tooling around them. I like measurable performance, '
   'boring deployments and databases that say exactly what they mean.',
   'cv/elise-marchand-en.pdf'),
  (2, 'Développeuse backend — C++ et PostgreSQL',
   'Débogueuse patiente, rédaction claire, aime relire du code et encadrer des stagiaires.',
   'Escalade de bloc, photographie argentique, données ouvertes, jeu de go.',
   'Je conçois de petits services rapides et les outils qui les entourent. J''aime les performances '
   'mesurables, les déploiements sans surprise et les bases de données qui disent exactement ce qu''elles veulent dire.',
   'cv/elise-marchand-fr.pdf');

INSERT INTO public.education (id, school, picture_url, start_year, end_year) VALUES
  (1, 'Lycée Victor-Grignard', 'schools/grignard.webp', '2011-09-01', '2014-07-04'),
  (2, 'IUT de Lannion', 'schools/iut-lannion.webp', '2014-09-01', '2016-06-30'),
  (3, 'École Nationale des Sciences Numériques', 'schools/ensn.webp', '2016-09-01', '2019-09-30'),
  (4, 'Université Libre de Quimper', 'schools/ulq.webp', '2023-01-09', NULL);

INSERT INTO public.education_text (education_id, lang_id, speciality, school_options, school_location) VALUES
  (1, 1, 'Baccalauréat, science track', 'Mathematics, computer science option', 'Cherbourg, France'),
  (1, 2, 'Baccalauréat scientifique', 'Spécialité mathématiques, option ISN', 'Cherbourg, France'),
  (2, 1, 'Two-year degree in computer science', 'Networks and systems', 'Lannion, France'),
  (2, 2, 'DUT Informatique', 'Réseaux et systèmes', 'Lannion, France'),
  (3, 1, 'Master of Engineering, software systems', 'Distributed systems, databases, compilers',
   'Rennes, France'),
  (3, 2, 'Diplôme d''ingénieur, systèmes logiciels', 'Systèmes répartis, bases de données, compilation',
   'Rennes, France'),
  (4, 1, 'Evening course in data engineering', 'Part-time, ongoing', 'Quimper, France'),
  (4, 2, 'Cours du soir en ingénierie des données', 'À temps partiel, en cours', 'Quimper, France');

INSERT INTO public.experience (id, enterprise, picture_url, start_year, end_year) VALUES
  (1, 'Atelier Numérique du Trégor', 'jobs/ant.webp', '2016-04-04', '2016-06-24'),
  (2, 'Sillage Logistics', 'jobs/sillage.webp', '2018-02-05', '2018-08-31'),
  (3, 'Marée Haute Systems', 'jobs/maree-haute.webp', '2019-10-01', '2022-12-16'),
  (4, 'Kerlann Data', 'jobs/kerlann.webp', '2023-01-02', NULL);

INSERT INTO public.experience_text (experience_id, lang_id, job_position, job_description, enterprise_location)
VALUES
  (1, 1, 'Intern, web development', 'Built the booking pages of a community makerspace in PHP.',
   'Lannion, France'),
  (1, 2, 'Stagiaire, développement web', 'Pages de réservation d''un fablab associatif, en PHP.',
   'Lannion, France'),
  (2, 1, 'Engineering intern', 'Rewrote a route-planning batch job in C++; nightly run from 3 h to 20 min.',
   'Le Havre, France'),
  (2, 2, 'Stage ingénieur', 'Réécriture en C++ d''un calcul de tournées ; passage de 3 h à 20 min par nuit.',
   'Le Havre, France'),
  (3, 1, 'Software engineer', 'Telemetry ingestion for tidal sensors: C++ services, PostgreSQL, on-call.',
   'Brest, France'),
  (3, 2, 'Ingénieure logiciel', 'Ingestion de télémesures de capteurs de marée : services C++, PostgreSQL, astreintes.',
   'Brest, France'),
  (4, 1, 'Senior backend developer', 'Public open-data APIs; performance and database work.',
   'Quimper, France (hybrid)'),
  (4, 2, 'Développeuse backend senior', 'API publiques de données ouvertes ; performance et bases de données.',
   'Quimper, France (hybride)');

INSERT INTO public.project (id, date_done, picture_name, type_project, github_link, report_link, archive_link,
                            app_link) VALUES
  (1, '2015-06-12', 'projects/tetris.webp', 'school', 'https://git.example.org/elise/tetris-c', NULL,
   'archives/tetris-c.tar.gz', NULL),
  (2, '2017-01-20', 'projects/compiler.webp', 'school', 'https://git.example.org/elise/minic',
   'reports/minic.pdf', NULL, NULL),
  (3, '2019-06-28', 'projects/raft.webp', 'school', 'https://git.example.org/elise/raft-kv',
   'reports/raft-kv.pdf', 'archives/raft-kv.tar.gz', NULL),
  (4, '2021-03-14', 'projects/tides.webp', 'personal', 'https://git.example.org/elise/tides',
   NULL, NULL, 'https://tides.example.org'),
  (5, '2022-11-05', 'projects/herbarium.webp', 'personal', 'https://git.example.org/elise/herbarium',
   NULL, NULL, 'https://herbarium.example.org'),
  (6, NULL, 'projects/vitae.webp', 'personal', 'https://git.example.org/elise/vitae', NULL, NULL,
   'https://elise.example.org');

INSERT INTO public.project_text (project_id, lang_id, title, description, short_description) VALUES
  (1, 1, 'Terminal Tetris', 'A Tetris clone in C with ncurses, written in pairs during the first year.',
   'Tetris in C'),
  (1, 2, 'Tetris en terminal', 'Un clone de Tetris en C avec ncurses, écrit en binôme en première année.',
   'Tetris en C'),
  (2, 1, 'MiniC compiler', 'A compiler for a subset of C down to RISC-V assembly, with register allocation.',
   'A small C compiler'),
  (2, 2, 'Compilateur MiniC', 'Un compilateur d''un sous-ensemble de C vers l''assembleur RISC-V, avec allocation de registres.',
   'Un petit compilateur C'),
  (3, 1, 'Raft key-value store', 'A replicated key-value store on the Raft protocol, tested under network partitions.',
   'Replicated storage'),
  (3, 2, 'Stockage clé-valeur Raft', 'Un stockage clé-valeur répliqué fondé sur Raft, testé sous partitions réseau.',
   'Stockage répliqué'),
  (4, 1, 'Tide tables', 'Tide predictions for Breton harbours from harmonic constants, served as a small web app.',
   'Tide predictions'),
  (4, 2, 'Annuaire des marées', 'Prédictions de marée des ports bretons à partir des constantes harmoniques, en petite application web.',
   'Prédictions de marée'),
  (5, 1, 'Digital herbarium', 'A catalogue of pressed plants with photo search, built for a local botanical society.',
   'Plant catalogue'),
  (5, 2, 'Herbier numérique', 'Un catalogue de plantes séchées avec recherche par photo, pour une société botanique locale.',
   'Catalogue de plantes'),
  (6, 1, 'This résumé', 'The JSON service behind this site: C++20, PostgreSQL, HTTP/1.1 and HTTP/2.',
   'This site''s backend'),
  (6, 2, 'Ce CV', 'Le service JSON derrière ce site : C++20, PostgreSQL, HTTP/1.1 et HTTP/2.',
   'Le backend de ce site');

INSERT INTO public.categories (id, name, icon, type_icon) VALUES
  (1, 'languages', 'code', 'material'),
  (2, 'databases', 'database', 'material'),
  (3, 'tools', 'build', 'material'),
  (4, 'web', 'language', 'material');

INSERT INTO public.categories_text (category_id, lang_id, name) VALUES
  (1, 1, 'Programming languages'),
  (1, 2, 'Langages de programmation'),
  (2, 1, 'Databases'),
  (2, 2, 'Bases de données'),
  (3, 1, 'Tools'),
  (3, 2, 'Outils'),
  (4, 1, 'Web'),
  (4, 2, 'Web');

INSERT INTO public.skills (id, category_id, skill, icon, type_icon, color, is_shown) VALUES
  (1, 1, 'C++', 'cplusplus', 'devicon', '#00599C', true),
  (2, 1, 'C', 'c', 'devicon', '#A8B9CC', true),
  (3, 1, 'Python', 'python', 'devicon', '#3776AB', true),
  (4, 1, 'Rust', 'rust', 'devicon', '#000000', true),
  (5, 1, 'PHP', 'php', 'devicon', '#777BB4', false),
  (6, 2, 'PostgreSQL', 'postgresql', 'devicon', '#4169E1', true),
  (7, 2, 'SQLite', 'sqlite', 'devicon', '#003B57', true),
  (8, 3, 'CMake', 'cmake', 'devicon', '#064F8C', true),
  (9, 3, 'Git', 'git', 'devicon', '#F05032', true),
  (10, 3, 'Docker', 'docker', 'devicon', '#2496ED', true),
  (11, 3, 'Valgrind', 'bug_report', 'material', '#8B0000', false),
  (12, 4, 'HTML & CSS', 'html5', 'devicon', '#E34F26', true),
  (13, 4, 'TypeScript', 'typescript', 'devicon', '#3178C6', true),
  (14, 4, 'jQuery', 'jquery', 'devicon', '#0769AD', false);

INSERT INTO public.project_tags (project_id, skills_id) VALUES
  (1, 2), (1, 9),
  (2, 1), (2, 8), (2, 9),
  (3, 4), (3, 9), (3, 10),
  (4, 3), (4, 6), (4, 12), (4, 13),
  (5, 3), (5, 7), (5, 12), (5, 5),
  (6, 1), (6, 6), (6, 8), (6, 10), (6, 11);

COMMIT;
