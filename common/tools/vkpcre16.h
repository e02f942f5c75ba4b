// The PCRE 16-bit library under the names the regular expressions call
// (vkpcre16_*): each maps to the system library's pcre16_* function, types
// and constants unchanged. Link with the system's pcre16 library.
#ifndef COMMON_TOOLS_VKPCRE16_H_
#define COMMON_TOOLS_VKPCRE16_H_

#include <pcre.h>

#define vkpcre16_assign_jit_stack pcre16_assign_jit_stack
#define vkpcre16_compile pcre16_compile
#define vkpcre16_compile2 pcre16_compile2
#define vkpcre16_config pcre16_config
#define vkpcre16_exec pcre16_exec
#define vkpcre16_free pcre16_free
#define vkpcre16_free_study pcre16_free_study
#define vkpcre16_fullinfo pcre16_fullinfo
#define vkpcre16_get_stringnumber pcre16_get_stringnumber
#define vkpcre16_jit_stack_alloc pcre16_jit_stack_alloc
#define vkpcre16_jit_stack_free pcre16_jit_stack_free
#define vkpcre16_study pcre16_study

#endif  // COMMON_TOOLS_VKPCRE16_H_
