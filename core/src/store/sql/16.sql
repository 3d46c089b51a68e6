-- Several teams per device: team rows keyed by team, the rows so far moved to the current team.
UPDATE accounts
  SET prefs_json = json_set(prefs_json, '$.team_id', (SELECT team_id FROM team_info))
  WHERE json_extract(prefs_json, '$.team_shared') = 1 AND EXISTS (SELECT 1 FROM team_info);
CREATE TABLE team_people_by_team (
  team_id INTEGER NOT NULL,
  user_id INTEGER NOT NULL,
  email TEXT NOT NULL,
  role TEXT NOT NULL,
  PRIMARY KEY (team_id, user_id)
);
INSERT INTO team_people_by_team (team_id, user_id, email, role)
  SELECT (SELECT team_id FROM team_info), user_id, email, role FROM team_people
  WHERE EXISTS (SELECT 1 FROM team_info)
  ORDER BY rowid;
DROP TABLE team_people;
ALTER TABLE team_people_by_team RENAME TO team_people;
ALTER TABLE team_threads ADD COLUMN team_id INTEGER NOT NULL DEFAULT 0;
UPDATE team_threads SET team_id = COALESCE((SELECT team_id FROM team_info), 0);
ALTER TABLE team_comments ADD COLUMN team_id INTEGER NOT NULL DEFAULT 0;
UPDATE team_comments SET team_id = COALESCE((SELECT team_id FROM team_info), 0);
ALTER TABLE draft_team_base ADD COLUMN team_id INTEGER NOT NULL DEFAULT 0;
UPDATE draft_team_base SET team_id = COALESCE((SELECT team_id FROM team_info), 0);
CREATE TABLE team_templates_by_team (
  team_id INTEGER NOT NULL,
  id TEXT NOT NULL,
  name TEXT,
  body TEXT,
  version INTEGER NOT NULL,
  seq INTEGER NOT NULL,
  PRIMARY KEY (team_id, id)
);
INSERT INTO team_templates_by_team (team_id, id, name, body, version, seq)
  SELECT (SELECT team_id FROM team_info), id, name, body, version, seq FROM team_templates
  WHERE EXISTS (SELECT 1 FROM team_info)
  ORDER BY rowid;
DROP TABLE team_templates;
ALTER TABLE team_templates_by_team RENAME TO team_templates;
CREATE TABLE team_info_by_team (
  team_id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  me INTEGER NOT NULL,
  role TEXT NOT NULL,
  members_version INTEGER NOT NULL DEFAULT 0,
  vault_seen INTEGER NOT NULL DEFAULT 0,
  seq INTEGER NOT NULL DEFAULT 0
);
INSERT INTO team_info_by_team (team_id, name, me, role, members_version, vault_seen, seq)
  SELECT team_id, name, me, role, members_version, vault_seen, seq FROM team_info;
DROP TABLE team_info;
ALTER TABLE team_info_by_team RENAME TO team_info;
