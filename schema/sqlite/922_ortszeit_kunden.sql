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

-- Appointments, subscription products and shop orders.
CREATE TRIGGER IF NOT EXISTS `trg_erp_appointments_ortszeit_ins` AFTER INSERT ON `erp_appointments` FOR EACH ROW
WHEN (NEW.`start_at` = CURRENT_TIMESTAMP)
  OR (NEW.`end_at` = CURRENT_TIMESTAMP)
  OR (NEW.`created_at` = CURRENT_TIMESTAMP)
  OR (NEW.`updated_at` = CURRENT_TIMESTAMP)
BEGIN
  UPDATE `erp_appointments` SET
    `start_at` = CASE WHEN NEW.`start_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`start_at`, 'localtime') ELSE `start_at` END,
    `end_at` = CASE WHEN NEW.`end_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`end_at`, 'localtime') ELSE `end_at` END,
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END,
    `updated_at` = CASE WHEN NEW.`updated_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`updated_at`, 'localtime') ELSE `updated_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_erp_appointments_ortszeit_upd` AFTER UPDATE ON `erp_appointments` FOR EACH ROW
WHEN (NEW.`start_at` = CURRENT_TIMESTAMP AND NEW.`start_at` IS NOT OLD.`start_at`)
  OR (NEW.`end_at` = CURRENT_TIMESTAMP AND NEW.`end_at` IS NOT OLD.`end_at`)
  OR (NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at`)
  OR (NEW.`updated_at` = CURRENT_TIMESTAMP AND NEW.`updated_at` IS NOT OLD.`updated_at`)
BEGIN
  UPDATE `erp_appointments` SET
    `start_at` = CASE WHEN NEW.`start_at` = CURRENT_TIMESTAMP AND NEW.`start_at` IS NOT OLD.`start_at` THEN datetime(NEW.`start_at`, 'localtime') ELSE `start_at` END,
    `end_at` = CASE WHEN NEW.`end_at` = CURRENT_TIMESTAMP AND NEW.`end_at` IS NOT OLD.`end_at` THEN datetime(NEW.`end_at`, 'localtime') ELSE `end_at` END,
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at` THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END,
    `updated_at` = CASE WHEN NEW.`updated_at` = CURRENT_TIMESTAMP AND NEW.`updated_at` IS NOT OLD.`updated_at` THEN datetime(NEW.`updated_at`, 'localtime') ELSE `updated_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_subscription_product_categories_ortszeit_ins` AFTER INSERT ON `subscription_product_categories` FOR EACH ROW
WHEN (NEW.`created_at` = CURRENT_TIMESTAMP)
BEGIN
  UPDATE `subscription_product_categories` SET
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_subscription_product_categories_ortszeit_upd` AFTER UPDATE ON `subscription_product_categories` FOR EACH ROW
WHEN (NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at`)
BEGIN
  UPDATE `subscription_product_categories` SET
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at` THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_subscription_products_ortszeit_ins` AFTER INSERT ON `subscription_products` FOR EACH ROW
WHEN (NEW.`created_at` = CURRENT_TIMESTAMP)
  OR (NEW.`updated_at` = CURRENT_TIMESTAMP)
BEGIN
  UPDATE `subscription_products` SET
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END,
    `updated_at` = CASE WHEN NEW.`updated_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`updated_at`, 'localtime') ELSE `updated_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_subscription_products_ortszeit_upd` AFTER UPDATE ON `subscription_products` FOR EACH ROW
WHEN (NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at`)
  OR (NEW.`updated_at` = CURRENT_TIMESTAMP AND NEW.`updated_at` IS NOT OLD.`updated_at`)
BEGIN
  UPDATE `subscription_products` SET
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at` THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END,
    `updated_at` = CASE WHEN NEW.`updated_at` = CURRENT_TIMESTAMP AND NEW.`updated_at` IS NOT OLD.`updated_at` THEN datetime(NEW.`updated_at`, 'localtime') ELSE `updated_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_shop_orders_ortszeit_ins` AFTER INSERT ON `shop_orders` FOR EACH ROW
WHEN (NEW.`order_date` = CURRENT_TIMESTAMP)
  OR (NEW.`import_error_at` = CURRENT_TIMESTAMP)
  OR (NEW.`imported_at` = CURRENT_TIMESTAMP)
  OR (NEW.`shop_paid_pushed_at` = CURRENT_TIMESTAMP)
  OR (NEW.`shop_cancel_requested_at` = CURRENT_TIMESTAMP)
  OR (NEW.`shop_cancel_pushed_at` = CURRENT_TIMESTAMP)
BEGIN
  UPDATE `shop_orders` SET
    `order_date` = CASE WHEN NEW.`order_date` = CURRENT_TIMESTAMP THEN datetime(NEW.`order_date`, 'localtime') ELSE `order_date` END,
    `import_error_at` = CASE WHEN NEW.`import_error_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`import_error_at`, 'localtime') ELSE `import_error_at` END,
    `imported_at` = CASE WHEN NEW.`imported_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`imported_at`, 'localtime') ELSE `imported_at` END,
    `shop_paid_pushed_at` = CASE WHEN NEW.`shop_paid_pushed_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`shop_paid_pushed_at`, 'localtime') ELSE `shop_paid_pushed_at` END,
    `shop_cancel_requested_at` = CASE WHEN NEW.`shop_cancel_requested_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`shop_cancel_requested_at`, 'localtime') ELSE `shop_cancel_requested_at` END,
    `shop_cancel_pushed_at` = CASE WHEN NEW.`shop_cancel_pushed_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`shop_cancel_pushed_at`, 'localtime') ELSE `shop_cancel_pushed_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_shop_orders_ortszeit_upd` AFTER UPDATE ON `shop_orders` FOR EACH ROW
WHEN (NEW.`order_date` = CURRENT_TIMESTAMP AND NEW.`order_date` IS NOT OLD.`order_date`)
  OR (NEW.`import_error_at` = CURRENT_TIMESTAMP AND NEW.`import_error_at` IS NOT OLD.`import_error_at`)
  OR (NEW.`imported_at` = CURRENT_TIMESTAMP AND NEW.`imported_at` IS NOT OLD.`imported_at`)
  OR (NEW.`shop_paid_pushed_at` = CURRENT_TIMESTAMP AND NEW.`shop_paid_pushed_at` IS NOT OLD.`shop_paid_pushed_at`)
  OR (NEW.`shop_cancel_requested_at` = CURRENT_TIMESTAMP AND NEW.`shop_cancel_requested_at` IS NOT OLD.`shop_cancel_requested_at`)
  OR (NEW.`shop_cancel_pushed_at` = CURRENT_TIMESTAMP AND NEW.`shop_cancel_pushed_at` IS NOT OLD.`shop_cancel_pushed_at`)
BEGIN
  UPDATE `shop_orders` SET
    `order_date` = CASE WHEN NEW.`order_date` = CURRENT_TIMESTAMP AND NEW.`order_date` IS NOT OLD.`order_date` THEN datetime(NEW.`order_date`, 'localtime') ELSE `order_date` END,
    `import_error_at` = CASE WHEN NEW.`import_error_at` = CURRENT_TIMESTAMP AND NEW.`import_error_at` IS NOT OLD.`import_error_at` THEN datetime(NEW.`import_error_at`, 'localtime') ELSE `import_error_at` END,
    `imported_at` = CASE WHEN NEW.`imported_at` = CURRENT_TIMESTAMP AND NEW.`imported_at` IS NOT OLD.`imported_at` THEN datetime(NEW.`imported_at`, 'localtime') ELSE `imported_at` END,
    `shop_paid_pushed_at` = CASE WHEN NEW.`shop_paid_pushed_at` = CURRENT_TIMESTAMP AND NEW.`shop_paid_pushed_at` IS NOT OLD.`shop_paid_pushed_at` THEN datetime(NEW.`shop_paid_pushed_at`, 'localtime') ELSE `shop_paid_pushed_at` END,
    `shop_cancel_requested_at` = CASE WHEN NEW.`shop_cancel_requested_at` = CURRENT_TIMESTAMP AND NEW.`shop_cancel_requested_at` IS NOT OLD.`shop_cancel_requested_at` THEN datetime(NEW.`shop_cancel_requested_at`, 'localtime') ELSE `shop_cancel_requested_at` END,
    `shop_cancel_pushed_at` = CASE WHEN NEW.`shop_cancel_pushed_at` = CURRENT_TIMESTAMP AND NEW.`shop_cancel_pushed_at` IS NOT OLD.`shop_cancel_pushed_at` THEN datetime(NEW.`shop_cancel_pushed_at`, 'localtime') ELSE `shop_cancel_pushed_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_shop_product_mapping_ortszeit_ins` AFTER INSERT ON `shop_product_mapping` FOR EACH ROW
WHEN (NEW.`last_synced_at` = CURRENT_TIMESTAMP)
BEGIN
  UPDATE `shop_product_mapping` SET
    `last_synced_at` = CASE WHEN NEW.`last_synced_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`last_synced_at`, 'localtime') ELSE `last_synced_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_shop_product_mapping_ortszeit_upd` AFTER UPDATE ON `shop_product_mapping` FOR EACH ROW
WHEN (NEW.`last_synced_at` = CURRENT_TIMESTAMP AND NEW.`last_synced_at` IS NOT OLD.`last_synced_at`)
BEGIN
  UPDATE `shop_product_mapping` SET
    `last_synced_at` = CASE WHEN NEW.`last_synced_at` = CURRENT_TIMESTAMP AND NEW.`last_synced_at` IS NOT OLD.`last_synced_at` THEN datetime(NEW.`last_synced_at`, 'localtime') ELSE `last_synced_at` END
  WHERE rowid = NEW.rowid;
END;

