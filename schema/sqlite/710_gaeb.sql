-- ---------------------------------------------------------------------------
-- GAEB bills of quantities: one row per bill a client sent, and its tree of
-- sections, positions, notes and markups in document order.
-- ---------------------------------------------------------------------------

CREATE TABLE IF NOT EXISTS `gaeb_lvs` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `betrieb_id` INT NOT NULL,
  `customer_id` INT DEFAULT NULL,
  `project_id` INT DEFAULT NULL,
  `offer_id` INT DEFAULT NULL,
  `name` VARCHAR(250) NOT NULL,
  `phase` VARCHAR(4) NOT NULL DEFAULT '83',
  `gaeb_version` VARCHAR(5) DEFAULT NULL,
  `project_name` VARCHAR(250) DEFAULT NULL,
  `project_label` VARCHAR(500) DEFAULT NULL,
  `lv_name` VARCHAR(60) DEFAULT NULL,
  `lv_label` VARCHAR(250) DEFAULT NULL,
  `boq_id` VARCHAR(80) DEFAULT NULL,
  `boq_xml_id` VARCHAR(80) DEFAULT NULL,
  `owner_name` VARCHAR(250) DEFAULT NULL,
  `owner_address` TEXT DEFAULT NULL,
  `award_no` VARCHAR(80) DEFAULT NULL,
  `contract_no` VARCHAR(80) DEFAULT NULL,
  `site_name` VARCHAR(250) DEFAULT NULL,
  `currency` VARCHAR(3) NOT NULL DEFAULT 'EUR',
  `breakdown` TEXT DEFAULT NULL,
  `source_program` VARCHAR(120) DEFAULT NULL,
  `file_name` VARCHAR(255) DEFAULT NULL,
  `file_path` VARCHAR(500) DEFAULT NULL,
  `notes` TEXT DEFAULT NULL,
  `extra_xml` TEXT DEFAULT NULL,
  `created_by` INT DEFAULT NULL,
  `created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `updated_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  FOREIGN KEY (`betrieb_id`) REFERENCES `betriebe` (`id`) ON DELETE CASCADE,
  FOREIGN KEY (`customer_id`) REFERENCES `customers` (`id`) ON DELETE SET NULL,
  FOREIGN KEY (`project_id`) REFERENCES `erp_projects` (`id`) ON DELETE SET NULL,
  FOREIGN KEY (`offer_id`) REFERENCES `documents` (`id`) ON DELETE SET NULL
);
CREATE INDEX IF NOT EXISTS `idx_gaeb_lvs_betrieb` ON `gaeb_lvs` (`betrieb_id`);
CREATE INDEX IF NOT EXISTS `idx_gaeb_lvs_project` ON `gaeb_lvs` (`project_id`);

CREATE TABLE IF NOT EXISTS `gaeb_lv_items` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `lv_id` INT NOT NULL,
  `parent_id` INT DEFAULT NULL,
  `sort_order` INT NOT NULL DEFAULT 0,
  `node_type` VARCHAR(10) NOT NULL DEFAULT 'position',
  `xml_id` VARCHAR(80) DEFAULT NULL,
  `rno_part` VARCHAR(20) DEFAULT NULL,
  `rno_index` VARCHAR(10) DEFAULT NULL,
  `oz` VARCHAR(40) DEFAULT NULL,
  `short_text` VARCHAR(500) DEFAULT NULL,
  `long_text` TEXT DEFAULT NULL,
  `quantity` DECIMAL(16,3) NOT NULL DEFAULT 0,
  `qty_tbd` INTEGER NOT NULL DEFAULT 0,
  `unit` VARCHAR(20) DEFAULT NULL,
  `unit_price` DECIMAL(14,4) NOT NULL DEFAULT 0,
  `total_price` DECIMAL(16,2) NOT NULL DEFAULT 0,
  `provis` VARCHAR(20) DEFAULT NULL,
  `lump_sum` INTEGER NOT NULL DEFAULT 0,
  `alternative` INTEGER NOT NULL DEFAULT 0,
  `aln_group` VARCHAR(20) DEFAULT NULL,
  `aln_ser` VARCHAR(20) DEFAULT NULL,
  `markup_pct` DECIMAL(9,3) NOT NULL DEFAULT 0,
  `bidder_texts` TEXT DEFAULT NULL,
  `variant_id` INT DEFAULT NULL,
  `not_offered` INTEGER NOT NULL DEFAULT 0,
  `sub_descr` TEXT DEFAULT NULL,
  `text_xml` TEXT DEFAULT NULL,
  `outline_xml` TEXT DEFAULT NULL,
  `extra_xml` TEXT DEFAULT NULL,
  FOREIGN KEY (`lv_id`) REFERENCES `gaeb_lvs` (`id`) ON DELETE CASCADE,
  FOREIGN KEY (`variant_id`) REFERENCES `product_variants` (`id`) ON DELETE SET NULL
);
CREATE INDEX IF NOT EXISTS `idx_gaeb_items_lv` ON `gaeb_lv_items` (`lv_id`, `sort_order`);
