-- ---------------------------------------------------------------------------
-- Local time for the address book and the tables that refer to a contact
-- (see 920_ortszeit.sql): every date-time column set from CURRENT_TIMESTAMP
-- is rewritten into local time after insert and after update.
-- ---------------------------------------------------------------------------

CREATE TRIGGER IF NOT EXISTS `trg_contacts_ortszeit_ins` AFTER INSERT ON `contacts` FOR EACH ROW
WHEN (NEW.`created_at` = CURRENT_TIMESTAMP)
  OR (NEW.`updated_at` = CURRENT_TIMESTAMP)
BEGIN
  UPDATE `contacts` SET
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END,
    `updated_at` = CASE WHEN NEW.`updated_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`updated_at`, 'localtime') ELSE `updated_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_contacts_ortszeit_upd` AFTER UPDATE ON `contacts` FOR EACH ROW
WHEN (NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at`)
  OR (NEW.`updated_at` = CURRENT_TIMESTAMP AND NEW.`updated_at` IS NOT OLD.`updated_at`)
BEGIN
  UPDATE `contacts` SET
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at` THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END,
    `updated_at` = CASE WHEN NEW.`updated_at` = CURRENT_TIMESTAMP AND NEW.`updated_at` IS NOT OLD.`updated_at` THEN datetime(NEW.`updated_at`, 'localtime') ELSE `updated_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_contact_sepa_mandates_ortszeit_ins` AFTER INSERT ON `contact_sepa_mandates` FOR EACH ROW
WHEN (NEW.`created_at` = CURRENT_TIMESTAMP)
BEGIN
  UPDATE `contact_sepa_mandates` SET
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_contact_sepa_mandates_ortszeit_upd` AFTER UPDATE ON `contact_sepa_mandates` FOR EACH ROW
WHEN (NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at`)
BEGIN
  UPDATE `contact_sepa_mandates` SET
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at` THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_contact_vat_ids_ortszeit_ins` AFTER INSERT ON `contact_vat_ids` FOR EACH ROW
WHEN (NEW.`created_at` = CURRENT_TIMESTAMP)
BEGIN
  UPDATE `contact_vat_ids` SET
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_contact_vat_ids_ortszeit_upd` AFTER UPDATE ON `contact_vat_ids` FOR EACH ROW
WHEN (NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at`)
BEGIN
  UPDATE `contact_vat_ids` SET
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at` THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_incoming_invoices_ortszeit_ins` AFTER INSERT ON `incoming_invoices` FOR EACH ROW
WHEN (NEW.`booked_at` = CURRENT_TIMESTAMP)
  OR (NEW.`imported_at` = CURRENT_TIMESTAMP)
  OR (NEW.`approved_at` = CURRENT_TIMESTAMP)
BEGIN
  UPDATE `incoming_invoices` SET
    `booked_at` = CASE WHEN NEW.`booked_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`booked_at`, 'localtime') ELSE `booked_at` END,
    `imported_at` = CASE WHEN NEW.`imported_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`imported_at`, 'localtime') ELSE `imported_at` END,
    `approved_at` = CASE WHEN NEW.`approved_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`approved_at`, 'localtime') ELSE `approved_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_incoming_invoices_ortszeit_upd` AFTER UPDATE ON `incoming_invoices` FOR EACH ROW
WHEN (NEW.`booked_at` = CURRENT_TIMESTAMP AND NEW.`booked_at` IS NOT OLD.`booked_at`)
  OR (NEW.`imported_at` = CURRENT_TIMESTAMP AND NEW.`imported_at` IS NOT OLD.`imported_at`)
  OR (NEW.`approved_at` = CURRENT_TIMESTAMP AND NEW.`approved_at` IS NOT OLD.`approved_at`)
BEGIN
  UPDATE `incoming_invoices` SET
    `booked_at` = CASE WHEN NEW.`booked_at` = CURRENT_TIMESTAMP AND NEW.`booked_at` IS NOT OLD.`booked_at` THEN datetime(NEW.`booked_at`, 'localtime') ELSE `booked_at` END,
    `imported_at` = CASE WHEN NEW.`imported_at` = CURRENT_TIMESTAMP AND NEW.`imported_at` IS NOT OLD.`imported_at` THEN datetime(NEW.`imported_at`, 'localtime') ELSE `imported_at` END,
    `approved_at` = CASE WHEN NEW.`approved_at` = CURRENT_TIMESTAMP AND NEW.`approved_at` IS NOT OLD.`approved_at` THEN datetime(NEW.`approved_at`, 'localtime') ELSE `approved_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_vendor_mappings_ortszeit_ins` AFTER INSERT ON `vendor_mappings` FOR EACH ROW
WHEN (NEW.`updated_at` = CURRENT_TIMESTAMP)
BEGIN
  UPDATE `vendor_mappings` SET
    `updated_at` = CASE WHEN NEW.`updated_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`updated_at`, 'localtime') ELSE `updated_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_vendor_mappings_ortszeit_upd` AFTER UPDATE ON `vendor_mappings` FOR EACH ROW
WHEN (NEW.`updated_at` = CURRENT_TIMESTAMP AND NEW.`updated_at` IS NOT OLD.`updated_at`)
BEGIN
  UPDATE `vendor_mappings` SET
    `updated_at` = CASE WHEN NEW.`updated_at` = CURRENT_TIMESTAMP AND NEW.`updated_at` IS NOT OLD.`updated_at` THEN datetime(NEW.`updated_at`, 'localtime') ELSE `updated_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_assets_ortszeit_ins` AFTER INSERT ON `assets` FOR EACH ROW
WHEN (NEW.`created_at` = CURRENT_TIMESTAMP)
  OR (NEW.`updated_at` = CURRENT_TIMESTAMP)
BEGIN
  UPDATE `assets` SET
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END,
    `updated_at` = CASE WHEN NEW.`updated_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`updated_at`, 'localtime') ELSE `updated_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_assets_ortszeit_upd` AFTER UPDATE ON `assets` FOR EACH ROW
WHEN (NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at`)
  OR (NEW.`updated_at` = CURRENT_TIMESTAMP AND NEW.`updated_at` IS NOT OLD.`updated_at`)
BEGIN
  UPDATE `assets` SET
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at` THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END,
    `updated_at` = CASE WHEN NEW.`updated_at` = CURRENT_TIMESTAMP AND NEW.`updated_at` IS NOT OLD.`updated_at` THEN datetime(NEW.`updated_at`, 'localtime') ELSE `updated_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_product_suppliers_ortszeit_ins` AFTER INSERT ON `product_suppliers` FOR EACH ROW
WHEN (NEW.`created_at` = CURRENT_TIMESTAMP)
BEGIN
  UPDATE `product_suppliers` SET
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_product_suppliers_ortszeit_upd` AFTER UPDATE ON `product_suppliers` FOR EACH ROW
WHEN (NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at`)
BEGIN
  UPDATE `product_suppliers` SET
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at` THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_goods_receipts_ortszeit_ins` AFTER INSERT ON `goods_receipts` FOR EACH ROW
WHEN (NEW.`created_at` = CURRENT_TIMESTAMP)
BEGIN
  UPDATE `goods_receipts` SET
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_goods_receipts_ortszeit_upd` AFTER UPDATE ON `goods_receipts` FOR EACH ROW
WHEN (NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at`)
BEGIN
  UPDATE `goods_receipts` SET
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at` THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_shipping_shipments_ortszeit_ins` AFTER INSERT ON `shipping_shipments` FOR EACH ROW
WHEN (NEW.`label_downloaded_at` = CURRENT_TIMESTAMP)
  OR (NEW.`notify_sent_at` = CURRENT_TIMESTAMP)
  OR (NEW.`created_at` = CURRENT_TIMESTAMP)
  OR (NEW.`cancelled_at` = CURRENT_TIMESTAMP)
  OR (NEW.`shop_pushed_at` = CURRENT_TIMESTAMP)
  OR (NEW.`synced_at` = CURRENT_TIMESTAMP)
BEGIN
  UPDATE `shipping_shipments` SET
    `label_downloaded_at` = CASE WHEN NEW.`label_downloaded_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`label_downloaded_at`, 'localtime') ELSE `label_downloaded_at` END,
    `notify_sent_at` = CASE WHEN NEW.`notify_sent_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`notify_sent_at`, 'localtime') ELSE `notify_sent_at` END,
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END,
    `cancelled_at` = CASE WHEN NEW.`cancelled_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`cancelled_at`, 'localtime') ELSE `cancelled_at` END,
    `shop_pushed_at` = CASE WHEN NEW.`shop_pushed_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`shop_pushed_at`, 'localtime') ELSE `shop_pushed_at` END,
    `synced_at` = CASE WHEN NEW.`synced_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`synced_at`, 'localtime') ELSE `synced_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_shipping_shipments_ortszeit_upd` AFTER UPDATE ON `shipping_shipments` FOR EACH ROW
WHEN (NEW.`label_downloaded_at` = CURRENT_TIMESTAMP AND NEW.`label_downloaded_at` IS NOT OLD.`label_downloaded_at`)
  OR (NEW.`notify_sent_at` = CURRENT_TIMESTAMP AND NEW.`notify_sent_at` IS NOT OLD.`notify_sent_at`)
  OR (NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at`)
  OR (NEW.`cancelled_at` = CURRENT_TIMESTAMP AND NEW.`cancelled_at` IS NOT OLD.`cancelled_at`)
  OR (NEW.`shop_pushed_at` = CURRENT_TIMESTAMP AND NEW.`shop_pushed_at` IS NOT OLD.`shop_pushed_at`)
  OR (NEW.`synced_at` = CURRENT_TIMESTAMP AND NEW.`synced_at` IS NOT OLD.`synced_at`)
BEGIN
  UPDATE `shipping_shipments` SET
    `label_downloaded_at` = CASE WHEN NEW.`label_downloaded_at` = CURRENT_TIMESTAMP AND NEW.`label_downloaded_at` IS NOT OLD.`label_downloaded_at` THEN datetime(NEW.`label_downloaded_at`, 'localtime') ELSE `label_downloaded_at` END,
    `notify_sent_at` = CASE WHEN NEW.`notify_sent_at` = CURRENT_TIMESTAMP AND NEW.`notify_sent_at` IS NOT OLD.`notify_sent_at` THEN datetime(NEW.`notify_sent_at`, 'localtime') ELSE `notify_sent_at` END,
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at` THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END,
    `cancelled_at` = CASE WHEN NEW.`cancelled_at` = CURRENT_TIMESTAMP AND NEW.`cancelled_at` IS NOT OLD.`cancelled_at` THEN datetime(NEW.`cancelled_at`, 'localtime') ELSE `cancelled_at` END,
    `shop_pushed_at` = CASE WHEN NEW.`shop_pushed_at` = CURRENT_TIMESTAMP AND NEW.`shop_pushed_at` IS NOT OLD.`shop_pushed_at` THEN datetime(NEW.`shop_pushed_at`, 'localtime') ELSE `shop_pushed_at` END,
    `synced_at` = CASE WHEN NEW.`synced_at` = CURRENT_TIMESTAMP AND NEW.`synced_at` IS NOT OLD.`synced_at` THEN datetime(NEW.`synced_at`, 'localtime') ELSE `synced_at` END
  WHERE rowid = NEW.rowid;
END;
