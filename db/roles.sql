-- The login role that vitae connects as: it may read the content tables and nothing else. Run it as a
-- superuser (or a role with CREATEROLE that owns the tables) in the content database, after schema.sql:
--   psql -v ON_ERROR_STOP=1 -d vitae -f db/roles.sql
-- then, for a password login, set the password from psql (it is hashed before it leaves the client):
--   psql -d vitae -c '\password vitae'
-- or give it as the variable `password` (-v password=...), as the demo does with a throwaway one.
-- The role is named like the systemd unit's dynamic user, so that on a local socket with peer
-- authentication it logs in without any password. Running the file again only re-applies the grants
-- (and the password, when given).

SELECT NOT EXISTS (SELECT FROM pg_catalog.pg_roles WHERE rolname = 'vitae') AS vitae_role_missing \gset
\if :vitae_role_missing
CREATE ROLE vitae LOGIN NOSUPERUSER NOCREATEDB NOCREATEROLE NOREPLICATION NOINHERIT;
\endif
\if :{?password}
ALTER ROLE vitae PASSWORD :'password';
\endif

GRANT CONNECT ON DATABASE :"DBNAME" TO vitae;
GRANT USAGE ON SCHEMA public TO vitae;
GRANT SELECT ON
  public.languages, public.info, public.info_text, public.education, public.education_text,
  public.experience, public.experience_text, public.project, public.project_text, public.categories,
  public.categories_text, public.skills, public.project_tags
TO vitae;
