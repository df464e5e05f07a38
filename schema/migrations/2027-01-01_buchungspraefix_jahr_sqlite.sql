-- Installations made before the booking-number prefix took the year of each
-- booking were given the year of installation written in ("BU-2026-"), so
-- that the postings of the following years were numbered BU-2026-… too. The
-- prefix becomes "BU-{JAHR}-" only where it still is that install default,
-- "BU-" and the year of the first fiscal year the installation made; a
-- prefix of the user's own stays. The marker records the conversion: a
-- prefix set by hand later is never changed by it.
-- guard: SELECT COUNT(*) = 1 FROM `settings` WHERE `key` = 'buchungspraefix_jahr'
UPDATE `settings` SET `value` = 'BU-{JAHR}-' WHERE `key` = 'booking_number_prefix' AND `value` = 'BU-' || (SELECT SUBSTR(`start_date`, 1, 4) FROM `fiscal_years` ORDER BY `id` LIMIT 1) || '-';
INSERT OR IGNORE INTO `settings` (`key`, `value`, `category`) VALUES ('buchungspraefix_jahr', '', 'system');
