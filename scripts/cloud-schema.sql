-- Quillo's cloud database: the records of every account, each private to the
-- account that wrote it. Applied by the administrator (scripts/cloud-server.sh
-- start or init) in one transaction; safe to apply again, and applying it to a
-- database made by an older version brings that database up to date.
--
-- An account is a login role that is a member of the group role quillo_account.
-- Account roles own nothing and may not create anything here: the tables
-- belong to the administrator, and row-level security, forced on every table,
-- shows a session the rows of the role it logged in as (session_user) only.
-- Accounts may read; every write goes through the functions at the end, which
-- run as the administrator and act on the caller's own rows only.

SET client_min_messages = warning;
-- Should an account's session hold a table, the re-apply gives up after a few
-- seconds instead of making every other account's sync queue behind it.
SET lock_timeout = '5s';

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

-- One row per record. The account is the role whose session wrote the row;
-- the client never names it. Integer and string fields live in `fields` as
-- JSON numbers and strings; "created" is also kept as a column for the index
-- of the recent-copies query.
CREATE TABLE IF NOT EXISTS quillo.records (
  account name NOT NULL,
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
  account name NOT NULL,
  record_name text NOT NULL,
  field text NOT NULL,
  data bytea NOT NULL,
  PRIMARY KEY (account, record_name, field),
  FOREIGN KEY (account, record_name) REFERENCES quillo.records (account, record_name) ON DELETE CASCADE
);

-- The name of the notification channel of each account: a random token that
-- only the account can read, so no other role can LISTEN to it.
CREATE TABLE IF NOT EXISTS quillo.channels (
  account name PRIMARY KEY,
  token text NOT NULL DEFAULT replace(gen_random_uuid()::text, '-', '')
);

-- Recent copies, newest first, paged by (created, record_name).
CREATE INDEX IF NOT EXISTS records_by_created
  ON quillo.records (account, record_type, created DESC, record_name DESC);
-- The Sync record of an account.
CREATE INDEX IF NOT EXISTS sync_records_by_account
  ON quillo.records (account, (fields ->> 'account')) WHERE record_type = 'Sync';

-- What needs a table's strongest lock is done only where it is still missing,
-- so applying the schema again to a database in use takes no such lock.
DO $$
DECLARE
  item record;
BEGIN
  FOR item IN SELECT c.oid::regclass AS tab, c.relname, c.relrowsecurity, c.relforcerowsecurity
      FROM pg_class c WHERE c.relnamespace = 'quillo'::regnamespace AND c.relname IN ('records', 'assets', 'channels')
  LOOP
    IF NOT item.relrowsecurity THEN
      EXECUTE format('ALTER TABLE %s ENABLE ROW LEVEL SECURITY', item.tab);
    END IF;
    IF NOT item.relforcerowsecurity THEN
      EXECUTE format('ALTER TABLE %s FORCE ROW LEVEL SECURITY', item.tab);
    END IF;
    -- One policy per table: the rows of the role the session logged in as.
    -- Keyed on session_user, not current_user, so that SET ROLE to the shared
    -- group role (which every account may do) shows and shares nothing.
    IF (SELECT count(*) FROM pg_policy p WHERE p.polrelid = item.tab) <> 1
       OR NOT EXISTS (SELECT FROM pg_policy p WHERE p.polrelid = item.tab AND p.polname = 'own_rows'
                        AND pg_get_expr(p.polqual, p.polrelid) = '(account = SESSION_USER)'
                        AND pg_get_expr(p.polwithcheck, p.polrelid) = '(account = SESSION_USER)') THEN
      EXECUTE format('DROP POLICY IF EXISTS own_records ON %s', item.tab);
      EXECUTE format('DROP POLICY IF EXISTS own_assets ON %s', item.tab);
      EXECUTE format('DROP POLICY IF EXISTS own_channel ON %s', item.tab);
      EXECUTE format('DROP POLICY IF EXISTS own_rows ON %s', item.tab);
      EXECUTE format('CREATE POLICY own_rows ON %s USING (account = session_user) WITH CHECK (account = session_user)',
                     item.tab);
    END IF;
    -- Older versions let the column default to the writing role.
    IF EXISTS (SELECT FROM pg_attrdef d JOIN pg_attribute a ON a.attrelid = d.adrelid AND a.attnum = d.adnum
               WHERE d.adrelid = item.tab AND a.attname = 'account') THEN
      EXECUTE format('ALTER TABLE %s ALTER COLUMN account DROP DEFAULT', item.tab);
    END IF;
  END LOOP;

  -- No planner statistics: their most common values and histograms span every
  -- account, and EXPLAIN would show one account's estimates of another's rows.
  FOR item IN SELECT a.attrelid::regclass AS tab, a.attname, a.attnum, c.relkind
      FROM pg_attribute a JOIN pg_class c ON c.oid = a.attrelid
      WHERE c.relnamespace = 'quillo'::regnamespace AND a.attnum > 0 AND NOT a.attisdropped
        AND a.attstattarget <> 0 AND c.relkind IN ('r', 'i')
        AND (c.relkind = 'r' OR EXISTS (
             SELECT FROM pg_index x WHERE x.indexrelid = c.oid AND x.indkey[a.attnum - 1] = 0))
  LOOP
    IF item.relkind = 'r' THEN
      EXECUTE format('ALTER TABLE %s ALTER COLUMN %I SET STATISTICS 0', item.tab, item.attname);
    ELSE
      EXECUTE format('ALTER INDEX %s ALTER COLUMN %s SET STATISTICS 0', item.tab, item.attnum);
    END IF;
  END LOOP;
  IF (SELECT rolsuper FROM pg_roles WHERE rolname = current_user) THEN
    DELETE FROM pg_statistic s USING pg_class c
      WHERE s.starelid = c.oid AND c.relnamespace = 'quillo'::regnamespace;
  END IF;
END
$$;

-- Accounts read their own rows and write nothing directly: without a write
-- privilege no account can LOCK a table either.
REVOKE ALL ON quillo.records, quillo.assets, quillo.channels FROM PUBLIC, quillo_account;
GRANT SELECT ON quillo.records, quillo.assets TO quillo_account;

-- The timeouts every account role gets, in milliseconds: no statement, lock
-- wait or open transaction that holds others up for long.
CREATE OR REPLACE FUNCTION quillo.account_timeouts()
RETURNS TABLE (setting text, most_ms bigint)
LANGUAGE sql IMMUTABLE SET search_path = pg_catalog, pg_temp
AS $$
  VALUES ('statement_timeout', 300000), ('lock_timeout', 5000), ('idle_in_transaction_session_timeout', 60000)
$$;
REVOKE ALL ON FUNCTION quillo.account_timeouts() FROM PUBLIC;

-- The limits every account role gets: a few computers' connections, the
-- timeouts above and bounded temporary files. The connection and temporary
-- file limits are the account's to keep; the timeouts it could SET (or ALTER
-- ROLE) for itself, which quillo.require_account_limits makes useless.
CREATE OR REPLACE PROCEDURE quillo.limit_account(role name)
LANGUAGE plpgsql SET search_path = pg_catalog, pg_temp
AS $$
DECLARE
  timeout record;
BEGIN
  EXECUTE format('ALTER ROLE %I CONNECTION LIMIT 20', role);
  FOR timeout IN SELECT * FROM quillo.account_timeouts() LOOP
    EXECUTE format('ALTER ROLE %I SET %I = %L', role, timeout.setting, timeout.most_ms || 'ms');
  END LOOP;
  -- Only a superuser may set this one.
  IF (SELECT rolsuper FROM pg_roles WHERE rolname = current_user) THEN
    EXECUTE format('ALTER ROLE %I SET temp_file_limit = %L', role, '256MB');
  ELSE
    RAISE WARNING 'temp_file_limit of % left unset: only a superuser may set it', role;
  END IF;
END
$$;
REVOKE ALL ON PROCEDURE quillo.limit_account(name) FROM PUBLIC;

DO $$
DECLARE
  account name;
BEGIN
  FOR account IN SELECT r.rolname FROM pg_roles r JOIN pg_auth_members m ON m.member = r.oid
      JOIN pg_roles g ON g.oid = m.roleid WHERE g.rolname = 'quillo_account'
  LOOP
    CALL quillo.limit_account(account);
  END LOOP;
END
$$;

-- Only the accounts connect to this database, and none may make tables of
-- its own in it (temporary ones included).
DO $$
BEGIN
  EXECUTE format('REVOKE CONNECT, TEMPORARY ON DATABASE %I FROM PUBLIC', current_database());
  EXECUTE format('GRANT CONNECT ON DATABASE %I TO quillo_account', current_database());
END
$$;

-- Functions of the catalog kept from accounts:
-- - who else is connected, what their sessions hold and how busy each table
--   is: the statistics functions behind pg_stat_activity, pg_locks and the
--   pg_stat_* views (left to pg_read_all_stats);
-- - pg_notify, so that raw notifications cost an account a statement each
--   (nor may it run anonymous code blocks that could loop over NOTIFY);
-- - large objects, which no limit of an account's would bound.
DO $$
DECLARE
  fn record;
BEGIN
  FOR fn IN SELECT p.oid::regprocedure AS signature, NOT (p.proname = 'pg_notify' OR p.proname LIKE 'lo\_%') AS statistics
      FROM pg_proc p
      WHERE p.pronamespace = 'pg_catalog'::regnamespace
        AND (p.proname LIKE 'pg\_stat\_get\_%'
             OR p.proname IN ('pg_lock_status', 'pg_blocking_pids', 'pg_safe_snapshot_blocking_pids',
                              'pg_notification_queue_usage', 'pg_notify',
                              'lo_creat', 'lo_create', 'lo_from_bytea', 'lo_import'))
  LOOP
    EXECUTE format('REVOKE EXECUTE ON FUNCTION %s FROM PUBLIC', fn.signature);
    IF fn.statistics THEN
      EXECUTE format('GRANT EXECUTE ON FUNCTION %s TO pg_read_all_stats', fn.signature);
    END IF;
  END LOOP;
END
$$;
REVOKE USAGE ON LANGUAGE plpgsql FROM PUBLIC;

-- Refuses every write of a session whose timeouts are off or above its
-- account's: PostgreSQL lets any role lift its own, and a session that did
-- could hold a transaction (and with it the notification queue) without bound.
CREATE OR REPLACE FUNCTION quillo.require_account_limits()
RETURNS void
LANGUAGE plpgsql SET search_path = pg_catalog, pg_temp
AS $$
DECLARE
  lifted text;
BEGIN
  SELECT string_agg(s.name, ', ') INTO lifted FROM pg_settings s JOIN quillo.account_timeouts() t ON t.setting = s.name
    WHERE s.setting::bigint NOT BETWEEN 1 AND t.most_ms;
  IF lifted IS NOT NULL THEN
    RAISE EXCEPTION 'this session lifted its limits (%), so it may not write', lifted
      USING ERRCODE = 'insufficient_privilege';
  END IF;
END
$$;
REVOKE ALL ON FUNCTION quillo.require_account_limits() FROM PUBLIC;

-- The writes. Each runs as the administrator with a fixed search_path and
-- acts on the rows of session_user, the role the caller logged in as.

-- Saves one record and answers its name and whether it is new. A "Copy"
-- whose name exists is left as it is (copies never change once made), and no
-- row comes back; so is the "Account" row (the first computer's key is the
-- account's, a second computer racing it does not replace it); any other record of an existing name is replaced, and its
-- files go with the old version.
CREATE OR REPLACE FUNCTION quillo.save_record(name text, type text, fields jsonb)
RETURNS TABLE (saved_name text, inserted boolean)
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp
AS $$
BEGIN
  PERFORM quillo.require_account_limits();
  IF name IS NULL THEN
    INSERT INTO quillo.records AS r (account, record_type, fields)
      VALUES (session_user, type, fields)
      RETURNING r.record_name, true INTO saved_name, inserted;
  ELSE
    INSERT INTO quillo.records AS r (account, record_name, record_type, fields)
      VALUES (session_user, name, type, fields)
      ON CONFLICT (account, record_name) DO UPDATE SET record_type = excluded.record_type, fields = excluded.fields
        WHERE r.record_type NOT IN ('Copy', 'Account')
      RETURNING r.record_name, r.xmax = 0 INTO saved_name, inserted;
    IF saved_name IS NULL THEN
      RETURN;
    END IF;
    IF NOT inserted THEN
      DELETE FROM quillo.assets a WHERE a.account = session_user AND a.record_name = saved_name;
    END IF;
  END IF;
  RETURN NEXT;
END
$$;

-- Stores a file of one of the caller's records.
CREATE OR REPLACE FUNCTION quillo.save_asset(name text, field text, data bytea)
RETURNS void
LANGUAGE sql SECURITY DEFINER SET search_path = pg_catalog, pg_temp
AS $$
  SELECT quillo.require_account_limits();
  INSERT INTO quillo.assets AS a (account, record_name, field, data)
    VALUES (session_user, name, field, data)
    ON CONFLICT (account, record_name, field) DO UPDATE SET data = excluded.data;
$$;

-- Deletes the caller's records of these names, with their files.
CREATE OR REPLACE FUNCTION quillo.delete_records(names text[])
RETURNS bigint
LANGUAGE sql SECURITY DEFINER SET search_path = pg_catalog, pg_temp
AS $$
  SELECT quillo.require_account_limits();
  WITH gone AS (
    DELETE FROM quillo.records r WHERE r.account = session_user AND r.record_name = ANY (names) RETURNING 1)
  SELECT count(*) FROM gone;
$$;

-- The caller's notification channel, made on first use.
CREATE OR REPLACE FUNCTION quillo.channel_token()
RETURNS text
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp
AS $$
DECLARE
  found text;
BEGIN
  PERFORM quillo.require_account_limits();
  INSERT INTO quillo.channels (account) VALUES (session_user) ON CONFLICT DO NOTHING;
  SELECT c.token INTO found FROM quillo.channels c WHERE c.account = session_user;
  RETURN found;
END
$$;

-- Ends the accounts' sessions that hold back the server's notification queue,
-- which every listening session must have read past before it is freed: one
-- in a transaction begun longer ago than `older_than`, busy in it or idle in
-- it (it reads no notifications until the transaction ends), or blocked that
-- long sending to a client that does not take what it is sent. A session idle
-- outside a transaction reads the queue as it fills; while it reads a long
-- queue it has a transaction of that age but stays in the state 'idle', and is
-- spared. Every other session, of whatever account, is left alone. Returns
-- how many it ended.
CREATE OR REPLACE FUNCTION quillo.end_lagging_sessions(older_than interval)
RETURNS bigint
LANGUAGE sql SECURITY DEFINER SET search_path = pg_catalog, pg_temp
AS $$
  SELECT count(pg_terminate_backend(a.pid)) FROM pg_stat_activity a
    JOIN pg_auth_members m ON m.member = a.usesysid AND m.roleid = 'quillo_account'::regrole
    WHERE a.pid <> pg_backend_pid()
      AND a.xact_start < clock_timestamp() - older_than
      AND (a.state <> 'idle' OR a.wait_event = 'ClientWrite');
$$;
REVOKE ALL ON FUNCTION quillo.end_lagging_sessions(interval) FROM PUBLIC;

-- Announcements per account in its current window of ten seconds, and
-- whether some were held back in it.
CREATE TABLE IF NOT EXISTS quillo.announcement_rate (
  account name PRIMARY KEY,
  window_start timestamptz NOT NULL,
  sent integer NOT NULL,
  held_back boolean NOT NULL
);
REVOKE ALL ON quillo.announcement_rate FROM PUBLIC, quillo_account;

-- Tells the caller's other connections, when the transaction commits, which
-- of its "Copy" records are new. Only names of the caller's own copies are
-- sent, in one notification per transaction: a JSON array of the names, or an
-- empty array when they do not all fit in one (or when the transaction has
-- announced already), which asks the listeners for a full fetch. PostgreSQL
-- sends an identical notification of one transaction only once.
-- An account announces at most 50 times in ten seconds; past that nothing is
-- sent until the next window, whose first announcement is a full fetch.
-- The server's notification queue is freed only as far as every listening
-- session has read it. Once 1 % of it is in use, some session does not read:
-- each announcement then ends the sessions that lag by more than ten seconds
-- (so no account holds more than ten seconds of the cluster's notifications).
-- Nothing is sent while the queue is half full: a commit that notifies fails
-- once it is full, and the save matters more than its announcement (the
-- listeners' next full fetch makes up for it).
CREATE OR REPLACE FUNCTION quillo.announce(names text[])
RETURNS void
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp
AS $$
DECLARE
  queue_usage double precision := pg_notification_queue_usage();
  token text;
  payload text;
  rate quillo.announcement_rate;
BEGIN
  PERFORM quillo.require_account_limits();
  IF queue_usage >= 0.01 THEN
    BEGIN
      PERFORM quillo.end_lagging_sessions('10 seconds');
    EXCEPTION WHEN insufficient_privilege THEN
      RAISE WARNING 'the notification queue fills, and only a superuser may end the sessions behind it';
    END;
  END IF;
  IF queue_usage >= 0.5 THEN
    RETURN;
  END IF;
  SELECT c.token INTO token FROM quillo.channels c WHERE c.account = session_user;
  IF token IS NULL THEN
    RETURN;
  END IF;
  SELECT coalesce(jsonb_agg(DISTINCT r.record_name)::text, '[]') INTO payload FROM quillo.records r
    WHERE r.account = session_user AND r.record_type = 'Copy' AND r.record_name = ANY (names);
  IF payload = '[]' THEN
    RETURN;
  END IF;
  INSERT INTO quillo.announcement_rate AS r VALUES (session_user, clock_timestamp(), 1, false)
    ON CONFLICT (account) DO UPDATE SET
      window_start = CASE WHEN r.window_start > clock_timestamp() - interval '10 seconds'
                          THEN r.window_start ELSE clock_timestamp() END,
      sent = CASE WHEN r.window_start > clock_timestamp() - interval '10 seconds' THEN r.sent + 1 ELSE 1 END
    RETURNING r.* INTO rate;
  IF rate.sent > 50 THEN
    UPDATE quillo.announcement_rate r SET held_back = true WHERE r.account = session_user;
    RETURN;
  END IF;
  IF rate.held_back THEN
    UPDATE quillo.announcement_rate r SET held_back = false WHERE r.account = session_user;
    payload := '[]';
  END IF;
  IF octet_length(payload) > 7900 OR current_setting('quillo.announced', true) = 'yes' THEN
    payload := '[]';
  END IF;
  PERFORM set_config('quillo.announced', 'yes', true);
  PERFORM pg_notify('quillo_' || token, payload);
END
$$;

REVOKE ALL ON FUNCTION quillo.save_record(text, text, jsonb), quillo.save_asset(text, text, bytea),
  quillo.delete_records(text[]), quillo.channel_token(), quillo.announce(text[]) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION quillo.save_record(text, text, jsonb), quillo.save_asset(text, text, bytea),
  quillo.delete_records(text[]), quillo.channel_token(), quillo.announce(text[]) TO quillo_account;
