if(TARGET kh_xrviewer_render)
  kh_bench(xrviewer_render xrviewer_render_bench.cpp kh_xrviewer_render)
endif()
