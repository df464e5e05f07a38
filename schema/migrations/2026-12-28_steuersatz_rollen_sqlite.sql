-- The shipped standard (19 %) and reduced (7 %) rates were installed with
-- the role "other", so the rate look-ups by role found none and the
-- settings warned that no standard rate was set. Installations that have no
-- active rate of a role get the shipped row of that rate in its role; a
-- role the user already gave to a rate stays as it is.
-- guard: SELECT COUNT(DISTINCT `rate_key`) = 2 FROM `tax_rates` WHERE `is_active` = 1 AND `rate_key` IN ('standard', 'reduced')
UPDATE `tax_rates` SET `rate_key` = 'standard' WHERE `betrieb_id` = 0 AND `code` = 'USt19' AND `country` = 'DE' AND `rate_key` = 'other' AND `rate` = 19.00 AND NOT EXISTS (SELECT 1 FROM `tax_rates` t WHERE t.`rate_key` = 'standard' AND t.`is_active` = 1);
UPDATE `tax_rates` SET `rate_key` = 'reduced' WHERE `betrieb_id` = 0 AND `code` = 'USt7' AND `country` = 'DE' AND `rate_key` = 'other' AND `rate` = 7.00 AND NOT EXISTS (SELECT 1 FROM `tax_rates` t WHERE t.`rate_key` = 'reduced' AND t.`is_active` = 1);
