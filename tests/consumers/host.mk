# A host built by plain make: make -f host.mk SRCDIR=<this directory>
# LINK=<way> host-c (or host-c++), the way being one of
#   pkg-config  the flags of pkg-config --cflags --libs noisetap
#   static      the same with --static, for a program linked with -static
#   archive     -I$(PREFIX)/include and -L$(PREFIX)/$(LIBDIR) -lnoisetap
PKG_CONFIG ?= pkg-config
LIBDIR ?= lib
ifeq ($(LINK),archive)
NOISETAP_CFLAGS = -I$(PREFIX)/include
NOISETAP_LIBS = -L$(PREFIX)/$(LIBDIR) -lnoisetap
else
static = $(if $(filter static,$(LINK)),--static)
pkg_config = $(PKG_CONFIG) $(static)
LDFLAGS += $(if $(static),-static)
NOISETAP_CFLAGS := $(shell $(pkg_config) --cflags noisetap)
NOISETAP_LIBS := $(shell $(pkg_config) --libs noisetap)
endif
CPPFLAGS += -I$(SRCDIR) $(NOISETAP_CFLAGS)
WARNINGS = -Wall -Wextra -Werror

host-c: $(SRCDIR)/host.c
	$(CC) -std=c99 $(WARNINGS) $(CPPFLAGS) $(CFLAGS) $(LDFLAGS) $< $(NOISETAP_LIBS) -o $@
host-c++: $(SRCDIR)/host.cpp
	$(CXX) -std=c++17 $(WARNINGS) $(CPPFLAGS) $(CXXFLAGS) $(LDFLAGS) $< $(NOISETAP_LIBS) -o $@
