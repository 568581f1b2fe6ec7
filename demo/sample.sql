-- The demo's sample database behind the data source "vuk".
-- Rebuilt by scripts/demo.sh whenever this file is newer than the database.
DROP TABLE IF EXISTS people;
DROP TABLE IF EXISTS documents;

CREATE TABLE people (id INTEGER PRIMARY KEY, name TEXT, city TEXT, born INTEGER);
INSERT INTO people VALUES
  (1, 'Ana Kovač', 'Łódź', 1984),
  (2, 'Zoë Ærø', 'Zürich', NULL),
  (3, 'Ελένη', NULL, 1991),
  (4, NULL, '東京', 1979),
  (5, 'Bo', 'Zürich', 2001);

-- One value longer than 64 KiB: more than the plugin reads from the driver
-- in one piece.
CREATE TABLE documents (id INTEGER PRIMARY KEY, title TEXT, body TEXT);
INSERT INTO documents VALUES
  (1, 'note', 'short and plain'),
  (2, 'manual', 'BEGIN' || printf('%.*c', 69992, 'x') || 'END');
