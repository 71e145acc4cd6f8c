// A small singly linked list of untyped elements. Its three messages (an
// allocation failure, a removal from an empty list or after the tail) leave
// through pelk_diag: standard error and the host's log, never standard output.
#pragma once

typedef struct listElement {
    void* data;
    struct listElement* next;
} listElement;

typedef struct linkedList {
    int size;
    int (*match)(const void* key1, const void* key2);  // unused
    void (*destroy)(void* data);                       // applied to each element's data by list_destroy
    listElement* head;
    listElement* tail;
} linkedList;

void list_initialize(linkedList* list, void (*destroy)(void* data));
// Removes every element from the head, passing each data to destroy, then clears the list.
void list_destroy(linkedList* list);
// Inserts data after element, or at the head when element is null; 0, or -1 when out of memory.
int list_insert_next(linkedList* list, listElement* element, const void* data);
// Removes the element after element (the head when null) and hands back its data; 0 or -1.
int list_remove_next(linkedList* list, listElement* element, void** data);

static inline int list_get_size(const linkedList* list)
{
    return list->size;
}
static inline listElement* list_head(const linkedList* list)
{
    return list->head;
}
static inline listElement* list_tail(const linkedList* list)
{
    return list->tail;
}
static inline int list_is_head(const linkedList* list, const listElement* element)
{
    return element == list->head;
}
static inline int list_is_tail(const linkedList* list, const listElement* element)
{
    return element == list->tail;
}
static inline void* list_data(const listElement* element)
{
    return element->data;
}
static inline listElement* list_next(const listElement* element)
{
    return element->next;
}
