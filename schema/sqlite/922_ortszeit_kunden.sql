-- ---------------------------------------------------------------------------
-- Local time for the customer tables and the tables of other subjects that the
-- customer records read (prices, mandates, dunnings, projects, subscriptions,
-- shop links): the same rewriting triggers as in 920_ortszeit.sql.
-- ---------------------------------------------------------------------------

CREATE TRIGGER IF NOT EXISTS `trg_customers_contacts_ortszeit_ins` AFTER INSERT ON `customers_contacts` FOR EACH ROW
WHEN (NEW.`created_at` = CURRENT_TIMESTAMP)
BEGIN
  UPDATE `customers_contacts` SET
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_customers_contacts_ortszeit_upd` AFTER UPDATE ON `customers_contacts` FOR EACH ROW
WHEN (NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at`)
BEGIN
  UPDATE `customers_contacts` SET
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at` THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_customer_product_prices_ortszeit_ins` AFTER INSERT ON `customer_product_prices` FOR EACH ROW
WHEN (NEW.`created_at` = CURRENT_TIMESTAMP)
  OR (NEW.`updated_at` = CURRENT_TIMESTAMP)
BEGIN
  UPDATE `customer_product_prices` SET
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END,
    `updated_at` = CASE WHEN NEW.`updated_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`updated_at`, 'localtime') ELSE `updated_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_customer_product_prices_ortszeit_upd` AFTER UPDATE ON `customer_product_prices` FOR EACH ROW
WHEN (NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at`)
  OR (NEW.`updated_at` = CURRENT_TIMESTAMP AND NEW.`updated_at` IS NOT OLD.`updated_at`)
BEGIN
  UPDATE `customer_product_prices` SET
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at` THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END,
    `updated_at` = CASE WHEN NEW.`updated_at` = CURRENT_TIMESTAMP AND NEW.`updated_at` IS NOT OLD.`updated_at` THEN datetime(NEW.`updated_at`, 'localtime') ELSE `updated_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_customer_hourly_rates_ortszeit_ins` AFTER INSERT ON `customer_hourly_rates` FOR EACH ROW
WHEN (NEW.`created_at` = CURRENT_TIMESTAMP)
BEGIN
  UPDATE `customer_hourly_rates` SET
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_customer_hourly_rates_ortszeit_upd` AFTER UPDATE ON `customer_hourly_rates` FOR EACH ROW
WHEN (NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at`)
BEGIN
  UPDATE `customer_hourly_rates` SET
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at` THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_customer_travel_costs_ortszeit_ins` AFTER INSERT ON `customer_travel_costs` FOR EACH ROW
WHEN (NEW.`created_at` = CURRENT_TIMESTAMP)
BEGIN
  UPDATE `customer_travel_costs` SET
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_customer_travel_costs_ortszeit_upd` AFTER UPDATE ON `customer_travel_costs` FOR EACH ROW
WHEN (NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at`)
BEGIN
  UPDATE `customer_travel_costs` SET
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at` THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_customer_sepa_mandates_ortszeit_ins` AFTER INSERT ON `customer_sepa_mandates` FOR EACH ROW
WHEN (NEW.`created_at` = CURRENT_TIMESTAMP)
  OR (NEW.`updated_at` = CURRENT_TIMESTAMP)
BEGIN
  UPDATE `customer_sepa_mandates` SET
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END,
    `updated_at` = CASE WHEN NEW.`updated_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`updated_at`, 'localtime') ELSE `updated_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_customer_sepa_mandates_ortszeit_upd` AFTER UPDATE ON `customer_sepa_mandates` FOR EACH ROW
WHEN (NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at`)
  OR (NEW.`updated_at` = CURRENT_TIMESTAMP AND NEW.`updated_at` IS NOT OLD.`updated_at`)
BEGIN
  UPDATE `customer_sepa_mandates` SET
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at` THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END,
    `updated_at` = CASE WHEN NEW.`updated_at` = CURRENT_TIMESTAMP AND NEW.`updated_at` IS NOT OLD.`updated_at` THEN datetime(NEW.`updated_at`, 'localtime') ELSE `updated_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_dunnings_ortszeit_ins` AFTER INSERT ON `dunnings` FOR EACH ROW
WHEN (NEW.`sent_at` = CURRENT_TIMESTAMP)
  OR (NEW.`created_at` = CURRENT_TIMESTAMP)
BEGIN
  UPDATE `dunnings` SET
    `sent_at` = CASE WHEN NEW.`sent_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`sent_at`, 'localtime') ELSE `sent_at` END,
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_dunnings_ortszeit_upd` AFTER UPDATE ON `dunnings` FOR EACH ROW
WHEN (NEW.`sent_at` = CURRENT_TIMESTAMP AND NEW.`sent_at` IS NOT OLD.`sent_at`)
  OR (NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at`)
BEGIN
  UPDATE `dunnings` SET
    `sent_at` = CASE WHEN NEW.`sent_at` = CURRENT_TIMESTAMP AND NEW.`sent_at` IS NOT OLD.`sent_at` THEN datetime(NEW.`sent_at`, 'localtime') ELSE `sent_at` END,
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at` THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_erp_projects_ortszeit_ins` AFTER INSERT ON `erp_projects` FOR EACH ROW
WHEN (NEW.`created_at` = CURRENT_TIMESTAMP)
  OR (NEW.`updated_at` = CURRENT_TIMESTAMP)
BEGIN
  UPDATE `erp_projects` SET
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END,
    `updated_at` = CASE WHEN NEW.`updated_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`updated_at`, 'localtime') ELSE `updated_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_erp_projects_ortszeit_upd` AFTER UPDATE ON `erp_projects` FOR EACH ROW
WHEN (NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at`)
  OR (NEW.`updated_at` = CURRENT_TIMESTAMP AND NEW.`updated_at` IS NOT OLD.`updated_at`)
BEGIN
  UPDATE `erp_projects` SET
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at` THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END,
    `updated_at` = CASE WHEN NEW.`updated_at` = CURRENT_TIMESTAMP AND NEW.`updated_at` IS NOT OLD.`updated_at` THEN datetime(NEW.`updated_at`, 'localtime') ELSE `updated_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_erp_project_entries_ortszeit_ins` AFTER INSERT ON `erp_project_entries` FOR EACH ROW
WHEN (NEW.`created_at` = CURRENT_TIMESTAMP)
  OR (NEW.`updated_at` = CURRENT_TIMESTAMP)
  OR (NEW.`approved_at` = CURRENT_TIMESTAMP)
BEGIN
  UPDATE `erp_project_entries` SET
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END,
    `updated_at` = CASE WHEN NEW.`updated_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`updated_at`, 'localtime') ELSE `updated_at` END,
    `approved_at` = CASE WHEN NEW.`approved_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`approved_at`, 'localtime') ELSE `approved_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_erp_project_entries_ortszeit_upd` AFTER UPDATE ON `erp_project_entries` FOR EACH ROW
WHEN (NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at`)
  OR (NEW.`updated_at` = CURRENT_TIMESTAMP AND NEW.`updated_at` IS NOT OLD.`updated_at`)
  OR (NEW.`approved_at` = CURRENT_TIMESTAMP AND NEW.`approved_at` IS NOT OLD.`approved_at`)
BEGIN
  UPDATE `erp_project_entries` SET
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at` THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END,
    `updated_at` = CASE WHEN NEW.`updated_at` = CURRENT_TIMESTAMP AND NEW.`updated_at` IS NOT OLD.`updated_at` THEN datetime(NEW.`updated_at`, 'localtime') ELSE `updated_at` END,
    `approved_at` = CASE WHEN NEW.`approved_at` = CURRENT_TIMESTAMP AND NEW.`approved_at` IS NOT OLD.`approved_at` THEN datetime(NEW.`approved_at`, 'localtime') ELSE `approved_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_subscriptions_ortszeit_ins` AFTER INSERT ON `subscriptions` FOR EACH ROW
WHEN (NEW.`created_at` = CURRENT_TIMESTAMP)
  OR (NEW.`updated_at` = CURRENT_TIMESTAMP)
BEGIN
  UPDATE `subscriptions` SET
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END,
    `updated_at` = CASE WHEN NEW.`updated_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`updated_at`, 'localtime') ELSE `updated_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_subscriptions_ortszeit_upd` AFTER UPDATE ON `subscriptions` FOR EACH ROW
WHEN (NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at`)
  OR (NEW.`updated_at` = CURRENT_TIMESTAMP AND NEW.`updated_at` IS NOT OLD.`updated_at`)
BEGIN
  UPDATE `subscriptions` SET
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at` THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END,
    `updated_at` = CASE WHEN NEW.`updated_at` = CURRENT_TIMESTAMP AND NEW.`updated_at` IS NOT OLD.`updated_at` THEN datetime(NEW.`updated_at`, 'localtime') ELSE `updated_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_shop_connections_ortszeit_ins` AFTER INSERT ON `shop_connections` FOR EACH ROW
WHEN (NEW.`last_sync_at` = CURRENT_TIMESTAMP)
  OR (NEW.`last_order_sync_at` = CURRENT_TIMESTAMP)
  OR (NEW.`status_push_since` = CURRENT_TIMESTAMP)
  OR (NEW.`created_at` = CURRENT_TIMESTAMP)
  OR (NEW.`order_import_lock_until` = CURRENT_TIMESTAMP)
  OR (NEW.`invoice_upload_since` = CURRENT_TIMESTAMP)
BEGIN
  UPDATE `shop_connections` SET
    `last_sync_at` = CASE WHEN NEW.`last_sync_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`last_sync_at`, 'localtime') ELSE `last_sync_at` END,
    `last_order_sync_at` = CASE WHEN NEW.`last_order_sync_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`last_order_sync_at`, 'localtime') ELSE `last_order_sync_at` END,
    `status_push_since` = CASE WHEN NEW.`status_push_since` = CURRENT_TIMESTAMP THEN datetime(NEW.`status_push_since`, 'localtime') ELSE `status_push_since` END,
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END,
    `order_import_lock_until` = CASE WHEN NEW.`order_import_lock_until` = CURRENT_TIMESTAMP THEN datetime(NEW.`order_import_lock_until`, 'localtime') ELSE `order_import_lock_until` END,
    `invoice_upload_since` = CASE WHEN NEW.`invoice_upload_since` = CURRENT_TIMESTAMP THEN datetime(NEW.`invoice_upload_since`, 'localtime') ELSE `invoice_upload_since` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_shop_connections_ortszeit_upd` AFTER UPDATE ON `shop_connections` FOR EACH ROW
WHEN (NEW.`last_sync_at` = CURRENT_TIMESTAMP AND NEW.`last_sync_at` IS NOT OLD.`last_sync_at`)
  OR (NEW.`last_order_sync_at` = CURRENT_TIMESTAMP AND NEW.`last_order_sync_at` IS NOT OLD.`last_order_sync_at`)
  OR (NEW.`status_push_since` = CURRENT_TIMESTAMP AND NEW.`status_push_since` IS NOT OLD.`status_push_since`)
  OR (NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at`)
  OR (NEW.`order_import_lock_until` = CURRENT_TIMESTAMP AND NEW.`order_import_lock_until` IS NOT OLD.`order_import_lock_until`)
  OR (NEW.`invoice_upload_since` = CURRENT_TIMESTAMP AND NEW.`invoice_upload_since` IS NOT OLD.`invoice_upload_since`)
BEGIN
  UPDATE `shop_connections` SET
    `last_sync_at` = CASE WHEN NEW.`last_sync_at` = CURRENT_TIMESTAMP AND NEW.`last_sync_at` IS NOT OLD.`last_sync_at` THEN datetime(NEW.`last_sync_at`, 'localtime') ELSE `last_sync_at` END,
    `last_order_sync_at` = CASE WHEN NEW.`last_order_sync_at` = CURRENT_TIMESTAMP AND NEW.`last_order_sync_at` IS NOT OLD.`last_order_sync_at` THEN datetime(NEW.`last_order_sync_at`, 'localtime') ELSE `last_order_sync_at` END,
    `status_push_since` = CASE WHEN NEW.`status_push_since` = CURRENT_TIMESTAMP AND NEW.`status_push_since` IS NOT OLD.`status_push_since` THEN datetime(NEW.`status_push_since`, 'localtime') ELSE `status_push_since` END,
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at` THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END,
    `order_import_lock_until` = CASE WHEN NEW.`order_import_lock_until` = CURRENT_TIMESTAMP AND NEW.`order_import_lock_until` IS NOT OLD.`order_import_lock_until` THEN datetime(NEW.`order_import_lock_until`, 'localtime') ELSE `order_import_lock_until` END,
    `invoice_upload_since` = CASE WHEN NEW.`invoice_upload_since` = CURRENT_TIMESTAMP AND NEW.`invoice_upload_since` IS NOT OLD.`invoice_upload_since` THEN datetime(NEW.`invoice_upload_since`, 'localtime') ELSE `invoice_upload_since` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_shop_customer_mapping_ortszeit_ins` AFTER INSERT ON `shop_customer_mapping` FOR EACH ROW
WHEN (NEW.`first_seen_at` = CURRENT_TIMESTAMP)
  OR (NEW.`last_synced_at` = CURRENT_TIMESTAMP)
BEGIN
  UPDATE `shop_customer_mapping` SET
    `first_seen_at` = CASE WHEN NEW.`first_seen_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`first_seen_at`, 'localtime') ELSE `first_seen_at` END,
    `last_synced_at` = CASE WHEN NEW.`last_synced_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`last_synced_at`, 'localtime') ELSE `last_synced_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_shop_customer_mapping_ortszeit_upd` AFTER UPDATE ON `shop_customer_mapping` FOR EACH ROW
WHEN (NEW.`first_seen_at` = CURRENT_TIMESTAMP AND NEW.`first_seen_at` IS NOT OLD.`first_seen_at`)
  OR (NEW.`last_synced_at` = CURRENT_TIMESTAMP AND NEW.`last_synced_at` IS NOT OLD.`last_synced_at`)
BEGIN
  UPDATE `shop_customer_mapping` SET
    `first_seen_at` = CASE WHEN NEW.`first_seen_at` = CURRENT_TIMESTAMP AND NEW.`first_seen_at` IS NOT OLD.`first_seen_at` THEN datetime(NEW.`first_seen_at`, 'localtime') ELSE `first_seen_at` END,
    `last_synced_at` = CASE WHEN NEW.`last_synced_at` = CURRENT_TIMESTAMP AND NEW.`last_synced_at` IS NOT OLD.`last_synced_at` THEN datetime(NEW.`last_synced_at`, 'localtime') ELSE `last_synced_at` END
  WHERE rowid = NEW.rowid;
END;
