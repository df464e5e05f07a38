-- ---------------------------------------------------------------------------
-- The issued PDF of a final document: rendered once, kept below the uploads
-- folder (`pdf_path`) and served from there; its SHA-256 shows whether the
-- kept file is still the one issued.
-- ---------------------------------------------------------------------------
ALTER TABLE `documents` ADD COLUMN IF NOT EXISTS `pdf_sha256` CHAR(64) DEFAULT NULL AFTER `pdf_path`;
