/*
 * Small shared libraries for the loader's tests. Each build selects its
 * part with a definition.
 */

#ifdef QT_DEP
int qt_dep_value(void)
{
   return 1;
}
#endif

#ifdef QT_DEP_EXTRA
int qt_dep_extra(void)
{
   return 2;
}
#endif

#ifdef QT_USER
int qt_dep_value(void);
int qt_dep_extra(void);

int qt_user_value(void)
{
   return qt_dep_value() + qt_dep_extra();
}
#endif
