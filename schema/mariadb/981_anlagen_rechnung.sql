-- The assets bought with an incoming invoice: its booking takes over the
-- acquisitions they posted against its payable, and its deletion asks for
-- them, each reading them by this index inside its transaction instead of
-- every asset.
CREATE INDEX `idx_assets_linked_invoice` ON `assets` (`linked_incoming_invoice_id`);
