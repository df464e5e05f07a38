-- ---------------------------------------------------------------------------
-- The XRechnung files of a final document in both syntaxes are kept below
-- the uploads folder under a name of the document (see 612 for its PDF);
-- their SHA-256 as issued shows whether a kept file is still whole. A file
-- that is empty, unreadable or off its checksum is made again from the
-- final document.
-- ---------------------------------------------------------------------------
ALTER TABLE `documents` ADD COLUMN `ubl_sha256` CHAR(64) DEFAULT NULL;
ALTER TABLE `documents` ADD COLUMN `cii_sha256` CHAR(64) DEFAULT NULL;
