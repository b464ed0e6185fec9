-- The content database that vitae reads. Load into an empty database:
--   psql -v ON_ERROR_STOP=1 -f db/schema.sql
-- Base tables hold language-neutral data once; each *_text table holds, per base row and language, the
-- texts a visitor reads. The service only reads; every key and index here is for the owner's sake and for
-- the joins and filters the service runs.

CREATE TABLE public.languages (
  id integer PRIMARY KEY,
  lang text NOT NULL,
  icon_alpha text NOT NULL,
  level text NOT NULL,
  url_name text NOT NULL UNIQUE  -- the lookup key of /get_lang_id
);

-- The owner's profile: exactly one row, which the unique index on a constant enforces.
CREATE TABLE public.info (
  full_name text,
  phone_number text,
  email text,
  birth_year date,
  profile_pic text
);
CREATE UNIQUE INDEX info_single_row ON public.info ((true));

CREATE TABLE public.info_text (
  lang_id integer PRIMARY KEY REFERENCES public.languages (id) ON DELETE CASCADE,
  title text,
  softskills text,
  interests text,
  description text,
  pdf_url text
);

CREATE TABLE public.education (
  id integer PRIMARY KEY,
  school text,
  picture_url text,
  start_year date,
  end_year date
);

CREATE TABLE public.education_text (
  education_id integer REFERENCES public.education (id) ON DELETE CASCADE,
  lang_id integer REFERENCES public.languages (id) ON DELETE CASCADE,
  speciality text,
  school_options text,
  school_location text,
  PRIMARY KEY (education_id, lang_id)
);

CREATE TABLE public.experience (
  id integer PRIMARY KEY,
  enterprise text,
  picture_url text,
  start_year date,
  end_year date
);

CREATE TABLE public.experience_text (
  experience_id integer REFERENCES public.experience (id) ON DELETE CASCADE,
  lang_id integer REFERENCES public.languages (id) ON DELETE CASCADE,
  job_position text,
  job_description text,
  enterprise_location text,
  PRIMARY KEY (experience_id, lang_id)
);

CREATE TABLE public.project (
  id integer PRIMARY KEY,
  date_done date,
  picture_name text,
  type_project text,
  github_link text,
  report_link text,
  archive_link text,
  app_link text
);

CREATE TABLE public.project_text (
  project_id integer NOT NULL REFERENCES public.project (id) ON DELETE CASCADE,
  lang_id integer REFERENCES public.languages (id) ON DELETE CASCADE,
  title text,
  description text,
  short_description text,
  PRIMARY KEY (project_id, lang_id)
);

CREATE TABLE public.categories (
  id integer PRIMARY KEY,
  name text NOT NULL,
  icon text,
  type_icon text
);

CREATE TABLE public.categories_text (
  category_id integer REFERENCES public.categories (id) ON DELETE CASCADE,
  lang_id integer REFERENCES public.languages (id) ON DELETE CASCADE,
  name text,
  PRIMARY KEY (category_id, lang_id)
);

CREATE TABLE public.skills (
  id integer PRIMARY KEY,
  -- A skill may stand outside every category: /hard_skills leaves it out, the other routes still list it.
  category_id integer REFERENCES public.categories (id) ON DELETE SET NULL,
  skill text,
  icon text,
  type_icon text,
  color text,
  is_shown boolean DEFAULT true
);
CREATE INDEX skills_category_id ON public.skills (category_id);

-- The primary key's index also serves the look-ups by project (/tags/:project_id).
CREATE TABLE public.project_tags (
  project_id integer NOT NULL REFERENCES public.project (id) ON DELETE CASCADE,
  skills_id integer REFERENCES public.skills (id) ON DELETE CASCADE,
  PRIMARY KEY (project_id, skills_id)
);
CREATE INDEX project_tags_skills_id ON public.project_tags (skills_id);
