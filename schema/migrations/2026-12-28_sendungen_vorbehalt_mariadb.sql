-- Shipments get the passing statuses "pending" (a label claimed before the
-- carrier is asked) and "cancelling" (a cancellation on its way).
-- guard: SELECT COUNT(*) FROM information_schema.columns WHERE table_schema = DATABASE() AND table_name = 'shipping_shipments' AND column_name = 'status' AND column_type LIKE '%''cancelling''%'
ALTER TABLE `shipping_shipments`
  MODIFY `status` ENUM('created','cancelled','error','pending','cancelling') NOT NULL DEFAULT 'created';
