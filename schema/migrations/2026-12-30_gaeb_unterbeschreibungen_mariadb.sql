-- What a bill's items bring beyond their plain texts and figures: the
-- sub-descriptions of a lead description, the markup of a long or short text that
-- holds images (embedded, so up to megabytes) or formatting, and the
-- elements the reader does not interpret, each kept to be written back; for
-- databases installed before them.
-- guard: SELECT COUNT(*) FROM information_schema.columns WHERE table_schema = DATABASE() AND table_name = 'gaeb_lv_items' AND column_name = 'extra_xml'
ALTER TABLE `gaeb_lv_items`
  ADD COLUMN IF NOT EXISTS `sub_descr` MEDIUMTEXT DEFAULT NULL,
  ADD COLUMN IF NOT EXISTS `text_xml` MEDIUMTEXT DEFAULT NULL,
  ADD COLUMN IF NOT EXISTS `outline_xml` TEXT DEFAULT NULL,
  ADD COLUMN IF NOT EXISTS `extra_xml` MEDIUMTEXT DEFAULT NULL;
ALTER TABLE `gaeb_lvs` ADD COLUMN IF NOT EXISTS `extra_xml` MEDIUMTEXT DEFAULT NULL AFTER `notes`;
-- The base position of an alternative group has the serial number 0; it
-- was read as an alternative and left out of the totals.
UPDATE `gaeb_lv_items` SET `alternative` = 0 WHERE `alternative` <> 0 AND TRIM(COALESCE(`aln_ser`, '')) IN ('0', '00', '000');
