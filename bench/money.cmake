kh_bench(money money_bench.cpp kh_money kh_fmtde)
