-- Quillo's cloud database: the records of every account, each private to the
-- account that wrote it. Applied by the administrator (scripts/cloud-server.sh
-- start or init) in one transaction; safe to apply again.
--
-- An account is a login role that is a member of the group role quillo_account.
-- Account roles own nothing and may not create anything here: the tables
-- belong to the administrator, and row-level security, forced on every table,
-- shows a role its own rows only.

SET client_min_messages = warning;

DO $$
BEGIN
  IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'quillo_account') THEN
    CREATE ROLE quillo_account NOLOGIN;
  END IF;
END
$$;

CREATE SCHEMA IF NOT EXISTS quillo;
REVOKE ALL ON SCHEMA quillo FROM PUBLIC;
REVOKE CREATE ON SCHEMA public FROM PUBLIC;
GRANT USAGE ON SCHEMA quillo TO quillo_account;

-- One row per record. The account is the role that wrote the row; the client
-- never names it (it has no privilege on the column). Integer and string
-- fields live in `fields` as JSON numbers and strings; "created" is also kept
-- as a column for the index of the recent-copies query.
CREATE TABLE IF NOT EXISTS quillo.records (
  account name NOT NULL DEFAULT current_user,
  record_name text NOT NULL DEFAULT gen_random_uuid()::text,
  record_type text NOT NULL,
  fields jsonb NOT NULL DEFAULT '{}',
  created bigint GENERATED ALWAYS AS (
    CASE WHEN jsonb_typeof(fields -> 'created') = 'number' THEN (fields ->> 'created')::bigint END) STORED,
  PRIMARY KEY (account, record_name),
  CONSTRAINT record_name_length CHECK (octet_length(record_name) BETWEEN 1 AND 255),
  CONSTRAINT record_type_length CHECK (octet_length(record_type) BETWEEN 1 AND 64),
  CONSTRAINT fields_object CHECK (jsonb_typeof(fields) = 'object')
);

-- Files of a record (images and thumbnails), removed with it.
CREATE TABLE IF NOT EXISTS quillo.assets (
  account name NOT NULL DEFAULT current_user,
  record_name text NOT NULL,
  field text NOT NULL,
  data bytea NOT NULL,
  PRIMARY KEY (account, record_name, field),
  FOREIGN KEY (account, record_name) REFERENCES quillo.records (account, record_name) ON DELETE CASCADE
);

-- The name of the notification channel of each account: a random token that
-- only the account can read, so no other role can LISTEN to it.
CREATE TABLE IF NOT EXISTS quillo.channels (
  account name PRIMARY KEY DEFAULT current_user,
  token text NOT NULL DEFAULT replace(gen_random_uuid()::text, '-', '')
);

-- Recent copies, newest first, paged by (created, record_name).
CREATE INDEX IF NOT EXISTS records_by_created
  ON quillo.records (account, record_type, created DESC, record_name DESC);
-- The Sync record of an account.
CREATE INDEX IF NOT EXISTS sync_records_by_account
  ON quillo.records (account, (fields ->> 'account')) WHERE record_type = 'Sync';

ALTER TABLE quillo.records ENABLE ROW LEVEL SECURITY;
ALTER TABLE quillo.records FORCE ROW LEVEL SECURITY;
ALTER TABLE quillo.assets ENABLE ROW LEVEL SECURITY;
ALTER TABLE quillo.assets FORCE ROW LEVEL SECURITY;
ALTER TABLE quillo.channels ENABLE ROW LEVEL SECURITY;
ALTER TABLE quillo.channels FORCE ROW LEVEL SECURITY;

DROP POLICY IF EXISTS own_records ON quillo.records;
CREATE POLICY own_records ON quillo.records
  USING (account = current_user) WITH CHECK (account = current_user);
DROP POLICY IF EXISTS own_assets ON quillo.assets;
CREATE POLICY own_assets ON quillo.assets
  USING (account = current_user) WITH CHECK (account = current_user);
DROP POLICY IF EXISTS own_channel ON quillo.channels;
CREATE POLICY own_channel ON quillo.channels
  USING (account = current_user) WITH CHECK (account = current_user);

REVOKE ALL ON quillo.records, quillo.assets, quillo.channels FROM PUBLIC;
GRANT SELECT, DELETE ON quillo.records, quillo.assets TO quillo_account;
GRANT INSERT (record_name, record_type, fields), UPDATE (record_type, fields) ON quillo.records TO quillo_account;
GRANT INSERT (record_name, field, data), UPDATE (data) ON quillo.assets TO quillo_account;
GRANT SELECT, INSERT (token) ON quillo.channels TO quillo_account;
