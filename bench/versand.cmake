# Parcel labels: page 1 of the shipment list over 100,000 shipments beside
# one SQL statement for the same page (goal: a third of its rate).
if(TARGET kh_shipping)
  kh_bench(versand versand_bench.cpp kh_shipping kh_pruefung)
endif()
