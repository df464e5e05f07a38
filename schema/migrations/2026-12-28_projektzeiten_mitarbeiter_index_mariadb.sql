-- The project entries by employee and day, which the timesheet, the
-- payroll month and the hours export read per employee, for databases
-- installed before it came; a new installation has it from its install
-- script.
-- guard: SELECT COUNT(*) FROM information_schema.statistics WHERE table_schema = DATABASE() AND table_name = 'erp_project_entries' AND index_name = 'idx_pe_employee_date'
CREATE INDEX IF NOT EXISTS `idx_pe_employee_date` ON `erp_project_entries` (`employee_id`, `entry_date`);
