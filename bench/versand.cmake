# Parcel labels: page 1 of the shipment list over 100,000 shipments beside
# one SQL statement for the same page (goal: a third of its rate), and
# 1,000 labels against the DHL fake beside curl posting the same bodies
# (goal: half its rate).
if(TARGET kh_shipping AND TARGET kh_testutil)
  kh_bench(versand versand_bench.cpp kh_shipping kh_pruefung kh_testutil kh_settings)
endif()
