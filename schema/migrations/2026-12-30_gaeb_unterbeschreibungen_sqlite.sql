-- What a bill's items bring beyond their plain texts and figures: the
-- sub-descriptions of a lead description, the markup of a long or short text that
-- holds images or formatting, and the elements the reader does not
-- interpret, each kept to be written back; for databases installed before
-- them.
-- guard: SELECT COUNT(*) FROM pragma_table_info('gaeb_lv_items') WHERE name = 'extra_xml'
ALTER TABLE `gaeb_lv_items` ADD COLUMN `sub_descr` TEXT DEFAULT NULL;
ALTER TABLE `gaeb_lv_items` ADD COLUMN `text_xml` TEXT DEFAULT NULL;
ALTER TABLE `gaeb_lv_items` ADD COLUMN `outline_xml` TEXT DEFAULT NULL;
ALTER TABLE `gaeb_lv_items` ADD COLUMN `extra_xml` TEXT DEFAULT NULL;
ALTER TABLE `gaeb_lvs` ADD COLUMN `extra_xml` TEXT DEFAULT NULL;
-- The base position of an alternative group has the serial number 0; it
-- was read as an alternative and left out of the totals.
UPDATE `gaeb_lv_items` SET `alternative` = 0 WHERE `alternative` <> 0 AND TRIM(COALESCE(`aln_ser`, '')) IN ('0', '00', '000');
