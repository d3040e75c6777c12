-- A database of the recorder's first schema (user_version 1), before the
-- day's slots and the history pages' tables: one server with an hour of
-- yesterday (its record, 9 players) and two samples of today.
PRAGMA application_id = 1448232259;
PRAGMA user_version = 1;
CREATE TABLE servers (  id INTEGER PRIMARY KEY,  server TEXT NOT NULL UNIQUE,  failures INTEGER NOT NULL DEFAULT 0,  answered_before INTEGER NOT NULL DEFAULT 0,  down INTEGER NOT NULL DEFAULT 0,  down_since INTEGER,  last_answered INTEGER,  last_name TEXT, last_map TEXT, last_players INTEGER);
CREATE TABLE samples (  server_id INTEGER NOT NULL,  time INTEGER NOT NULL,  answered INTEGER NOT NULL,  reason TEXT NOT NULL,  round_trip_us INTEGER,  name TEXT, map TEXT, game_type TEXT,  players INTEGER, max_players INTEGER);
CREATE INDEX samples_by_server ON samples (server_id, time, answered, players, max_players);
CREATE TABLE hours (  server_id INTEGER NOT NULL,  hour INTEGER NOT NULL,  samples INTEGER NOT NULL,  answered INTEGER NOT NULL,  least INTEGER, most INTEGER,  total INTEGER NOT NULL,  max_players INTEGER,  maps TEXT NOT NULL,  PRIMARY KEY (server_id, hour)) WITHOUT ROWID;
CREATE TABLE maps (id INTEGER PRIMARY KEY, map TEXT NOT NULL UNIQUE);
CREATE TABLE games (  id INTEGER PRIMARY KEY,  server_id INTEGER NOT NULL,  started INTEGER NOT NULL,  map TEXT, game_type TEXT,  peak INTEGER NOT NULL);
CREATE INDEX games_by_server ON games (server_id, id);
CREATE TABLE events (  id INTEGER PRIMARY KEY,  event TEXT NOT NULL, server TEXT NOT NULL,  name TEXT NOT NULL, map TEXT NOT NULL, players INTEGER,  reason TEXT NOT NULL, since INTEGER NOT NULL,  claimed_until INTEGER NOT NULL DEFAULT 0);

INSERT INTO servers (id, server, answered_before, last_answered, last_name, last_map, last_players)
  VALUES (1, '192.0.2.1:2302', 1, 1798761660, 'Old Server', 'bloodgulch', 4);
INSERT INTO samples VALUES (1, 1798761600, 1, '', 900, 'Old Server', 'bloodgulch', 'CTF', 6, 16);
INSERT INTO samples VALUES (1, 1798761660, 1, '', 900, 'Old Server', 'bloodgulch', 'CTF', 4, 16);
INSERT INTO maps VALUES (1, 'bloodgulch');
INSERT INTO hours VALUES (1, 1798675200, 60, 60, 2, 9, 300, 16, '1');
INSERT INTO hours VALUES (1, 1798761600, 2, 2, 4, 6, 10, 16, '1');
INSERT INTO games VALUES (1, 1, 1798761600, 'bloodgulch', 'CTF', 6);
