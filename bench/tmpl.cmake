kh_bench(tmpl tmpl_bench.cpp kh_tmpl)
